// The repeated-statement peephole's decisions on parsed programs: each
// statement of main is offered in order, and the lines of the statements
// that would be replaced by component copies are compared with the lines
// worked out by hand (an input must be provably equal at both components,
// every written component must be written on every path, and nothing the
// copies would miss may be written).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "case_name.h"
#include "parser/parse_fixture.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_special_statements.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace special_statements_test {

namespace {

struct Case {
    const char *name;
    const char *body; // statements of main, one a line from line 5
    std::set<uint32_t> replaced;
};

const char *kHead = "precision mediump float;\n"
                    "uniform vec4 u;\n"
                    "float f(float x) { return x; }\n"
                    "void main() {\n";

const Case kCases[] = {
    {"run-of-four",
     "vec4 p = vec4(2.0);\nvec4 q = vec4(-1.0);\nvec4 v = u;\n"
     "v[0] = p[0] > q[0] ? p[0] : q[0];\nv[1] = p[1] > q[1] ? p[1] : q[1];\n"
     "v[2] = p[2] > q[2] ? p[2] : q[2];\nv[3] = p[3] > q[3] ? p[3] : q[3];\n",
     {9, 10, 11}},
    {"input-from-a-uniform",
     "vec4 p = u;\nvec4 v = u;\nv[0] = p[0] > 0.0 ? 1.0 : 2.0;\nv[1] = p[1] > 0.0 ? 1.0 : 2.0;\n",
     {}},
    {"input-equal-by-swizzle",
     "vec4 p = u.xxxx;\nvec4 v = u;\nv[0] = p[0] > 0.0 ? 1.0 : 2.0;\n"
     "v[1] = p[1] > 0.0 ? 1.0 : 2.0;\n",
     {8}},
    {"component-changed-after-the-proof",
     "vec4 p = vec4(2.0);\np[1] = 5.0;\nvec4 v = u;\nv[0] = p[0] > 3.0 ? 1.0 : 2.0;\n"
     "v[1] = p[1] > 3.0 ? 1.0 : 2.0;\n",
     {}},
    {"without-selection",
     "vec4 p = vec4(2.0);\nvec4 v = u;\nv[0] = p[0] + 1.0;\nv[1] = p[1] + 1.0;\n",
     {}},
    {"user-function-forgets",
     "vec4 p = vec4(2.0);\nvec4 v = u;\nv[0] = p[0] > 0.0 ? 1.0 : 2.0;\n"
     "v[1] = f(p[1]) > 0.0 ? 1.0 : 2.0;\nv[2] = p[2] > 0.0 ? 1.0 : 2.0;\n",
     {}},
    {"written-in-one-branch",
     "vec4 p = vec4(2.0);\nvec4 v = u;\nif (p[0] > 0.0) v[0] = 1.0;\nif (p[1] > 0.0) v[1] = 1.0;\n",
     {}},
    {"written-in-both-branches-by-selection-value",
     "vec4 p = vec4(2.0);\nvec4 v = u;\nv[0] = p[0] > 0.0 ? (p[0] > 1.0 ? 3.0 : 4.0) : 5.0;\n"
     "v[1] = p[1] > 0.0 ? (p[1] > 1.0 ? 3.0 : 4.0) : 5.0;\n",
     {8}},
    {"scalar-accumulator",
     "vec4 p = vec4(2.0);\nfloat s = 0.0;\ns += p[0] > 0.0 ? 1.0 : 2.0;\n"
     "s += p[1] > 0.0 ? 1.0 : 2.0;\n",
     {}},
    {"different-callees",
     "vec4 p = vec4(2.0);\nvec4 q = vec4(1.0);\nvec4 v = u;\n"
     "v[0] = max(p[0], q[0]) > 1.5 ? 1.0 : 0.0;\nv[1] = min(p[1], q[1]) > 1.5 ? 1.0 : 0.0;\n",
     {}},
    {"same-component-twice",
     "vec4 p = vec4(2.0);\nvec4 v = u;\nv[0] = p[0] > 0.0 ? 1.0 : 2.0;\n"
     "v[0] = p[0] > 0.0 ? 1.0 : 2.0;\n",
     {}},
    {"mixed-components",
     "vec4 p = vec4(2.0);\nvec4 v = u;\nv[0] = p[0] > 0.0 ? 1.0 : 2.0;\n"
     "v[1] = p[2] > 0.0 ? 1.0 : 2.0;\n",
     {}},
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Lines of the statements of main's body that the peephole would replace.
void ReplacedLines(const std::string &body, std::set<uint32_t> *replaced) {
    ParseContext c;
    ASSERT_TRUE(c.ok());
    const std::string source = std::string(kHead) + body + "gl_Position = u;\n}\n";
    ASSERT_GE(c.Parse(source), 0) << c.Log() << source;
    ASSERT_EQ(c->errorCount, 0) << c.Log();
    sloIR_SET *body = nullptr;
    slmLIST_FOR_EACH(&c->rootSet->members, node) {
        sloIR_BASE *member = reinterpret_cast<sloIR_BASE *>(node);
        if (sloIR_OBJECT_GetType(member) != slvIR_SET)
            continue;
        sloIR_SET *set = reinterpret_cast<sloIR_SET *>(member);
        if (set->funcName && std::strcmp(set->funcName->symbol, "main") == 0)
            body = set;
    }
    ASSERT_NE(body, nullptr);
    slsSPECIAL_STATEMENT_STATE state;
    std::memset(&state, 0, sizeof state);
    slmLIST_FOR_EACH(&body->members, node) {
        sloIR_BASE *member = reinterpret_cast<sloIR_BASE *>(node);
        slsVECTOR_INDEX_USAGE usage;
        if (sloIR_SET_CheckSpecialStatement(c.get(), body, member, &state, &usage))
            replaced->insert(member->lineNo);
    }
}

class SpecialStatements : public ::testing::TestWithParam<Case> {};

TEST_P(SpecialStatements, ReplacedStatements) {
    const Case &k = GetParam();
    std::set<uint32_t> replaced;
    ASSERT_NO_FATAL_FAILURE(ReplacedLines(k.body, &replaced));
    EXPECT_EQ(replaced, k.replaced) << k.body;
}

// The proof of equal inputs follows a bounded number of earlier
// statements: past the bound the inputs count as unproven.
TEST(SpecialStatementsWalk, ProofBeyondTheBoundIsNotFollowed) {
    for (const uint32_t filler :
         {slvSPECIAL_STATEMENT_MAX_WALK - 4, slvSPECIAL_STATEMENT_MAX_WALK}) {
        SCOPED_TRACE(filler);
        std::string body = "vec4 p = vec4(2.0);\nvec4 v = u;\nfloat s = 0.0;\n";
        for (uint32_t i = 0; i < filler; ++i)
            body += "s = 1.0;\n";
        body += "v[0] = p[0] > 0.0 ? 1.0 : 2.0;\nv[1] = p[1] > 0.0 ? 1.0 : 2.0;\n";
        const uint32_t last = 4 + 3 + filler + 2;
        std::set<uint32_t> replaced;
        ASSERT_NO_FATAL_FAILURE(ReplacedLines(body, &replaced));
        if (filler + 3 <= slvSPECIAL_STATEMENT_MAX_WALK)
            EXPECT_EQ(replaced, std::set<uint32_t>{last});
        else
            EXPECT_TRUE(replaced.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Peephole, SpecialStatements, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

} // namespace

} // namespace special_statements_test
