// Interface blocks through shader text: the grammar actions, the member
// declarators and the block steps together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../parser/parse_fixture.h"
#include "qx_glsl_name.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"
#include "../log_lines.h"

namespace {

// Parses whole shaders and checks the first error, the scope left behind and, for a geometry
// input, the array length given to an unsized instance. Each case gets its own parse context,
// because errors and declared names stay in it. The messages are read back from the context's log,
// so the tests depend on the log's line format as well as on the wording.
constexpr uint32_t kGeometry = 11, kTessEval = 10;

// Keeps the text behind "error : ", which is 8 characters long: "(3:0) : error : Redeclare block"
// gives "Redeclare block". The search also matches the end of "fatal error : " and "internal error
// : ", so those lines count as errors too.
std::vector<std::string> Errors(const std::string &log) {
    std::vector<std::string> out;
    for (const std::string &line : LogLines(log)) {
        size_t p = line.find("error : ");
        if (p != std::string::npos)
            out.push_back(line.substr(p + 8));
    }
    return out;
}

// Member declarators come from the field actions; until those are built
// into the library the block shaders cannot be parsed.
TEST(BlockShaders, MessagesAndVerdicts) {
    const struct {
        uint32_t kind;
        const char *source;
        const char *error; // the first error; "" when accepted
    } cases[] = {
        {kVertex, "#version 310 es\nuniform U { vec4 a; };\nvoid main() { gl_Position = a; }\n",
         ""},
        {kVertex, "#version 310 es\nuniform U { vec4 a; } u;\nvoid main() { gl_Position = u.a; }\n",
         ""},
        {kVertex,
         "#version 310 es\nuniform U { vec4 a; };\nuniform U { vec4 b; };\nvoid main() {}\n",
         "Redeclare block \"U\""},
        {kVertex, "#version 310 es\nlayout(location = 1) uniform U { vec4 a; };\nvoid main() {}\n",
         "location id not applicable for interface block"},
        {kVertex, "#version 310 es\nlayout(std430) uniform U { vec4 a; };\nvoid main() {}\n",
         "memory layout qualifier id std430 is not allowed for uniform block"},
        {kVertex, "#version 310 es\nlayout(std430) buffer B { vec4 a; };\nvoid main() {}\n", ""},
        {kFragment,
         "#version 320 es\nprecision mediump float;\nout Block { vec4 v; } b;\nvoid main() {}\n",
         "Interface block cannot be used in fragment Shader output."},
        {kTessEval,
         "#version 320 es\nlayout(triangles) in;\nout Blk { vec4 v; } blk[];\nvoid main() {}\n",
         "\"blk\" can't be unsized array."},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.source);
        ParseContext c(tc.kind, kApiES2);
        ASSERT_TRUE(c.ok());
        c.Parse(tc.source);
        std::vector<std::string> errors = Errors(c.Log());
        // An accepted shader must log no error at all. For a refused one the first error alone is
        // compared, so follow-on messages may change freely.
        if (*tc.error == '\0') {
            EXPECT_TRUE(errors.empty()) << c.Log();
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.front(), tc.error) << c.Log();
        }
        // Checked for refused shaders as well: an error inside a block must not leave its scope
        // open or the redeclaration state set.
        EXPECT_EQ(c->redeclaringPerVertex, 0u);
        EXPECT_EQ(c->currentSpace, c->globalSpace);
    }
}

TEST(BlockShaders, GeometryInputBlockTakesThePrimitiveVertexCount) {
    qxInitGLSLCaps(qxGetGLSLCaps()); // the stand-in's limits (max_vertices)
    ParseContext c(kGeometry, kApiGL);
    ASSERT_TRUE(c.ok());
    c.Parse("#version 430\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
            "in Blk { vec4 v; } blk[];\nvoid main() {}\n");
    EXPECT_TRUE(Errors(c.Log()).empty()) << c.Log();
    slsNAME *blk = nullptr;
    const char *symbol = nullptr;
    sloCOMPILER_AllocatePoolString(c.get(), "blk", &symbol);
    ASSERT_EQ(slsNAME_SPACE_Search(c.get(), c->globalSpace, symbol, nullptr, nullptr, 0, 0, &blk),
              slvSTATUS_OK);
    // The brackets of blk[] are empty, so the 3 can only come from layout(triangles), which has to
    // stand before the block.
    EXPECT_EQ(blk->dataType->arrayLength, 3);
}

} // namespace
