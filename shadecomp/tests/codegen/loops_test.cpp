// Loop code read from the instructions: which for loops are unrolled (an
// unrolled loop has no branch left and one copy of its body per
// iteration), under the application patch ids with their own rules; and
// the jump errors, each also rejected by glslangValidator; and the select
// of built-ins. The values the loops compute are judged in the expression
// corpus.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "case_name.h"
#include "emitter_fixture.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "qx_glsl_loops.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_option.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace loops_test {

namespace {

const char *kHeader = "#version 300 es\nuniform ivec4 iv;\nflat out ivec4 io;\n";

struct Compiled {
    int32_t status = 0;
    std::string log;
    uint32_t jumps = 0; // branch instructions
    uint32_t adds = 0;
};

Compiled Compile(uint32_t patchId, bool unroll, const std::string &source) {
    Compiled out;
    EXPECT_EQ(qxInitializeCompiler(patchId, nullptr, nullptr), 0);
    qxOPTIMIZER_OPTION *option = qxGetOptimizerOption();
    const uint32_t saved = option->featureSwitches;
    if (!unroll)
        option->featureSwitches |= qxOPT_FEATURE_NO_LOOP_UNROLL;
    qxSHADER *shader = nullptr;
    char *log = nullptr;
    out.status = qxCompileShader(1, (uint32_t)source.size(), source.c_str(), &shader, &log);
    option->featureSwitches = saved;
    out.log = log ? log : "";
    qxoOS_Free(nullptr, log);
    for (uint32_t i = 0; shader && i < shader->codeCount; ++i) {
        out.jumps += shader->code[i].opcode == qxSL_JMP || shader->code[i].opcode == qxSL_JMP_ANY;
        out.adds += shader->code[i].opcode == qxSL_ADD;
    }
    qxSHADER_Destroy(shader);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    return out;
}

struct UnrollCase {
    const char *name;
    const char *loop; // statements after io is cleared
    uint32_t patchId;
    bool unroll; // compile flag 0x2 on
    uint32_t jumps;
    int32_t adds; // -1: not checked
};

// A rolled for loop with a condition branches twice (the test before the
// first iteration and the one at the end); `io.x += ...` is one add, and
// one more for each `+` in its value.
const UnrollCase kUnrollCases[] = {
    {"four-iterations", "for (int i = 0; i < 4; i++) io.x += i;", 0, true, 0, 4},
    {"ten-iterations", "for (int i = 0; i < 10; i++) io.x += i;", 0, true, 0, 10},
    {"eleven-iterations", "for (int i = 0; i < 11; i++) io.x += i;", 0, true, 2, -1},
    {"switched-off", "for (int i = 0; i < 4; i++) io.x += i;", 0, false, 2, -1},
    {"nested-four-by-three",
     "for (int i = 0; i < 4; i++) for (int j = 0; j < 3; j++) io.x += i + j;", 0, true, 8, -1},
    {"body-writes-index", "for (int i = 0; i < 4; i++) { io.x += i; i += 0; }", 0, true, 2, -1},
    {"step-two", "for (int i = 0; i < 8; i += 2) io.x += i;", 0, true, 0, 4},
    {"step-minus-one", "for (int i = 4; i > 0; i -= 1) io.x += i;", 0, true, 0, 4},
    {"step-times-two", "for (int i = 1; i < 8; i *= 2) io.x += i;", 0, true, 2, -1},
    {"float-index", "for (float f = 0.0; f < 1.0; f += 0.25) io.x += 1;", 0, true, 0, 4},
    {"uint-bound-above-2-31", "for (uint u = 2147483646u; u < 2147483650u; u++) io.x += 1;", 0,
     true, 0, 4},
    {"index-declared-outside", "int i;\nfor (i = 0; i < 4; i++) io.x += i;", 0, true, 2, -1},
    {"bound-from-uniform", "for (int i = 0; i < iv.x; i++) io.x += i;", 0, true, 2, -1},
    {"never-ending", "for (int i = 0; i != 5; i += 2) io.x += 1;", 0, true, 2, -1},
    {"never-ending-patch-2", "for (int i = 0; i != 5; i += 2) io.x += 1;", 2, true, 2, -1},
    {"nested-patch-2", "for (int i = 0; i < 4; i++) for (int j = 0; j < 3; j++) io.x += i + j;", 2,
     true, 0, 24},
    {"inner-bound-is-outer-index",
     "for (int i = 0; i < 3; i++) for (int j = 0; j < i; j++) io.x += j;", 0, true, 0, 3},
};

class Unroll : public ::testing::TestWithParam<UnrollCase> {
  protected:
    void SetUp() override { tsc_testctl_reset(); }
};

TEST_P(Unroll, DecisionAndCopies) {
    const UnrollCase &k = GetParam();
    const std::string source =
        std::string(kHeader) + "void main() {\nio = iv - iv;\n" + k.loop + "\n}\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(source, "vert", &judged), 0) << judged << source;
    const Compiled c = Compile(k.patchId, k.unroll, source);
    ASSERT_EQ(c.status, 0) << c.log << source;
    EXPECT_EQ(c.jumps, k.jumps);
    if (k.adds >= 0) {
        EXPECT_EQ(c.adds, (uint32_t)k.adds);
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, Unroll, ::testing::ValuesIn(kUnrollCases),
                         codegen_test::CaseName<UnrollCase>);

struct ErrorCase {
    const char *name;
    const char *functions;
    const char *body;
    const char *message;
};

const ErrorCase kErrorCases[] = {
    {"continue-outside-loops", "", "continue;", "'continue' is only allowed within loops"},
    {"continue-in-switch-outside-loops", "", "switch (iv.x) { case 1: continue; }",
     "'continue' is only allowed within loops"},
    {"break-outside-loops", "", "break;", "'break' is only allowed within loops"},
    {"main-returning-a-value", "", "return 1;", "'main' function returning a value"},
    {"non-void-without-value", "float f() { return; }\n", "io.x = 1;",
     "non-void function: 'f' should return a value"},
    {"void-returning-a-value", "void g() { return 1.0; }\n", "g();",
     "'void' function: 'g' returning a value"},
    {"return-of-another-type", "float h() { return 1; }\n", "io.x = 1;",
     "require the same typed return expression"},
};

class JumpErrors : public ::testing::TestWithParam<ErrorCase> {
  protected:
    void SetUp() override { tsc_testctl_reset(); }
};

TEST_P(JumpErrors, AreReported) {
    const ErrorCase &k = GetParam();
    const std::string source =
        std::string(kHeader) + k.functions + "void main() {\nio = iv - iv;\n" + k.body + "\n}\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    EXPECT_NE(ParseGlslang(source, "vert", &judged), 0) << source << judged;
    const Compiled c = Compile(0, true, source);
    EXPECT_LT(c.status, 0) << source;
    EXPECT_NE(c.log.find(k.message), std::string::npos) << c.log;
}

INSTANTIATE_TEST_SUITE_P(Loops, JumpErrors, ::testing::ValuesIn(kErrorCases),
                         codegen_test::CaseName<ErrorCase>);

} // namespace

namespace {

// The select of built-ins: per component the true value where the
// condition holds, else the false one, moved as bits (float values are
// selected as ints, so -0.0 and NaN payloads arrive unchanged).
class Select : public codegen_test::EmitterFixture {};

using codegen_test::W;

slsROPERAND TempOperand(uint32_t reg, uint32_t type) {
    slsROPERAND r;
    std::memset(&r, 0, sizeof r);
    r.dataType = type;
    r.isReg = 1;
    r.u.reg.dataType = type;
    r.u.reg.precision = 3;
    r.u.reg.regIndex = reg;
    r.u.reg.componentSelection = slGetDefaultComponentSelection(type);
    return r;
}

TEST_F(Select, FloatValuesAreSelectedAsIntBits) {
    const uint32_t cond[4] = {1, 0, 1, 0};
    const uint32_t yes[4] = {0x80000000u, W(1.5f), 0x7FC00123u, W(2.0f)};
    const uint32_t no[4] = {W(5.0f), 0x80000000u, W(7.0f), 0x7F800001u};
    for (int i = 0; i < 4; ++i) {
        st->temps[1][i] = cond[i];
        st->temps[3][i] = yes[i];
        st->temps[4][i] = no[i];
    }
    slsIOPERAND result{qxSHADER_FLOAT_X4, 3, 2};
    const slsROPERAND c4 = TempOperand(1, qxSHADER_BOOLEAN_X4);
    const slsROPERAND t4 = TempOperand(3, qxSHADER_FLOAT_X4),
                      f4 = TempOperand(4, qxSHADER_FLOAT_X4);
    ASSERT_EQ(slGenSelectExprCode(c.get(), 1, 0, &result, &c4, &t4, &f4), 0);
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    ASSERT_GT(Count(), 0u);
    for (uint32_t i = 0; i < Count(); ++i)
        EXPECT_NE(c->binary->code[i].format, (uint32_t)qxSL_FLOAT) << "instruction " << i;
    Run();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(st->temps[2][i], cond[i] ? yes[i] : no[i]) << i;
}

} // namespace

} // namespace loops_test
