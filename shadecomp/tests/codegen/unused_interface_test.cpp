// Interface symbols the code never names: a declared varying output or
// input, and the members of an input/output block, still appear in the
// object (with a register, unmarked), so a program links against every
// declared interface; storage blocks with a shared, std140 or std430
// layout are laid out and marked active even when unused, packed ones not.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "tsc.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace unused_interface_test {

namespace {

// Compiles small shaders from source and searches the resulting object's tables by name for
// interface symbols, most of which main leaves alone. One table-driven test checks that outputs
// and inputs are present and whether they carry the used flag, another compares output registers,
// and the last compiles one storage block under four layouts and follows its record to the uniform
// behind it. The pointer returned by each compile owns the shader, so it has to stay in scope
// while records found in its arrays are read.
constexpr uint32_t kVertex = 1, kFragment = 2, kGeometry = 11;
// Inputs and outputs mark use with different bits, so a flags word must be tested with the mask of
// its own table.
constexpr uint32_t kInputUsed = 0x20000, kOutputUsed = 0x10000;
constexpr uint32_t kActive = 0x4000, kInactive = 0x200;

class UnusedInterface : public codegen_test::CompilerTest {};

// Selects the array to search and, with it, the used mask that applies.
enum class Table { Output, Input };

// An entry with used false demands two things: the symbol is present and its used bit is clear.
struct Want {
    Table table;
    const char *name;
    bool used;
};

struct Case {
    const char *label;
    uint32_t kind;
    const char *source;
    std::vector<Want> want;
};

// Linear search by exact name; null means the symbol is absent. The result points into the
// shader's own array. Block members are listed under the block name, not the instance name: the
// vertex block is declared as Blk with instance blk, and its member is looked up as "Blk.a".
const qxOUTPUT *FindOutput(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->outputCount; ++i)
        if (std::strcmp(s->outputs[i].name, name) == 0)
            return &s->outputs[i];
    return nullptr;
}

// The same search over the attributes. An arrayed geometry input is looked up without brackets:
// unusedIn[] is found as "unusedIn".
const qxATTRIBUTE *FindInput(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->attributeCount; ++i)
        if (std::strcmp(s->attributes[i].name, name) == 0)
            return &s->attributes[i];
    return nullptr;
}

// The first vertex case and the fragment case put a used symbol beside unused ones, so marking
// everything or nothing would fail.
TEST_F(UnusedInterface, DeclaredVaryingsAndBlockMembersAppearUnmarked) {
    const Case cases[] = {
        {"vertex ES 3.00 outputs",
         kVertex,
         "#version 300 es\n"
         "out vec4 usedOut;\n"
         "out vec4 unusedOut;\n"
         "flat out ivec2 unusedFlat;\n"
         "void main() { usedOut = vec4(1.0); gl_Position = vec4(0.0); }\n",
         {{Table::Output, "usedOut", true},
          {Table::Output, "unusedOut", false},
          {Table::Output, "unusedFlat", false}}},
        {"vertex ES 1.00 varying",
         kVertex,
         "#version 100\n"
         "varying vec3 unusedVarying;\n"
         "void main() { gl_Position = vec4(0.0); }\n",
         {{Table::Output, "unusedVarying", false}}},
        {"vertex output block",
         kVertex,
         "#version 320 es\n"
         "out Blk { vec4 a; vec2 b; } blk;\n"
         "void main() { gl_Position = vec4(0.0); }\n",
         {{Table::Output, "Blk.a", false}, {Table::Output, "Blk.b", false}}},
        {"fragment inputs",
         kFragment,
         "#version 300 es\n"
         "precision mediump float;\n"
         "in vec4 usedIn;\n"
         "in vec4 unusedIn;\n"
         "in Blk { vec4 m; } blk;\n"
         "out vec4 color;\n"
         "void main() { color = usedIn; }\n",
         {{Table::Input, "usedIn", true},
          {Table::Input, "unusedIn", false},
          {Table::Input, "Blk.m", false}}},
        {"geometry inputs and outputs",
         kGeometry,
         "#version 320 es\n"
         "layout(points) in;\n"
         "layout(points, max_vertices = 1) out;\n"
         "in vec4 unusedIn[];\n"
         "out vec4 unusedOut;\n"
         "void main() { gl_Position = vec4(0.0); EmitVertex(); }\n",
         {{Table::Input, "unusedIn", false}, {Table::Output, "unusedOut", false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string log;
        const codegen_test::ShaderPtr owner = codegen_test::CompileShader(c.kind, c.source, &log);
        ASSERT_NE(owner, nullptr) << log;
        for (const Want &w : c.want) {
            if (w.table == Table::Output) {
                const qxOUTPUT *o = FindOutput(owner.get(), w.name);
                // Must stop the test here, because the next line reads through the pointer.
                ASSERT_NE(o, nullptr) << "no output " << w.name;
                // The masked value is reduced to a bool first: a set bit gives 0x10000, which
                // would not compare equal to true.
                EXPECT_EQ((o->flags & kOutputUsed) != 0, w.used) << w.name;
            } else {
                const qxATTRIBUTE *a = FindInput(owner.get(), w.name);
                ASSERT_NE(a, nullptr) << "no input " << w.name;
                EXPECT_EQ((a->flags & kInputUsed) != 0, w.used) << w.name;
            }
        }
    }
}

// An unused output still takes an output slot of its own: two unused
// outputs do not share a register with each other or with a used one.
TEST_F(UnusedInterface, UnusedOutputsGetRegistersOfTheirOwn) {
    // Only b is written, and it is declared between the two unused outputs.
    const char *source = "#version 300 es\n"
                         "out vec4 a;\n"
                         "out vec4 b;\n"
                         "out vec4 c;\n"
                         "void main() { b = vec4(2.0); gl_Position = vec4(0.0); }\n";
    std::string log;
    const codegen_test::ShaderPtr owner = codegen_test::CompileShader(kVertex, source, &log);
    ASSERT_NE(owner, nullptr) << log;
    const qxOUTPUT *a = FindOutput(owner.get(), "a");
    const qxOUTPUT *b = FindOutput(owner.get(), "b");
    const qxOUTPUT *c = FindOutput(owner.get(), "c");
    ASSERT_TRUE(a && b && c);
    // The three comparisons cover every pair. Only inequality is required, so no particular
    // numbering or order is fixed.
    EXPECT_NE(a->tempIndex, b->tempIndex);
    EXPECT_NE(a->tempIndex, c->tempIndex);
    EXPECT_NE(b->tempIndex, c->tempIndex);
}

TEST_F(UnusedInterface, StorageBlocksWithExplicitLayoutsAreLaidOutAndActive) {
    // registered says whether the block must have a record at all; the packed row passes only when
    // none is found.
    const struct {
        const char *layout;
        bool registered;
    } rows[] = {{"std430", true}, {"std140", true}, {"shared", true}, {"packed", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.layout);
        // Only the layout word changes between rows. The Used block gives main something to write,
        // at a binding of its own.
        const std::string source = std::string("#version 310 es\n"
                                               "layout(local_size_x = 1) in;\n"
                                               "layout(") +
                                   row.layout +
                                   ", binding = 0) buffer Unused { vec4 x; float y[2]; };\n"
                                   "layout(std430, binding = 1) buffer Used { uint u; };\n"
                                   "void main() { u = 1u; }\n";
        std::string log;
        const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &log);
        ASSERT_NE(owner, nullptr) << log;
        const qxSHADER *s = owner.get();
        const qxUNIFORM_BLOCK *unused = nullptr;
        for (uint32_t i = 0; i < s->storageBlockCount; ++i)
            if (std::strcmp(s->storageBlocks[i].name, "Unused") == 0)
                unused = &s->storageBlocks[i];
        // Checks both directions: a missing record fails the first three rows, a present one fails
        // packed.
        ASSERT_EQ(unused != nullptr, row.registered);
        // Reached with null only in the packed row, where there is no record left to examine.
        if (!unused)
            continue;
        // The index is signed, so both ends are checked before it is used as a subscript; -1 stops
        // here.
        ASSERT_GE(unused->uniformIndex, 0);
        ASSERT_LT((uint32_t)unused->uniformIndex, s->uniformCount);
        const uint32_t flags = s->uniforms[unused->uniformIndex].flags;
        EXPECT_NE(flags & kActive, 0u) << std::hex << flags;
        EXPECT_EQ(flags & kInactive, 0u) << std::hex << flags;
        // y is an array, so either "y" or "y[0]" counts as listed, without a block prefix. The |=
        // keeps a hit from an earlier index.
        bool memberListed = false;
        for (uint32_t i = 0; i < s->variableCount; ++i)
            memberListed |= std::strcmp(s->variables[i].name, "y") == 0 ||
                            std::strcmp(s->variables[i].name, "y[0]") == 0;
        EXPECT_TRUE(memberListed) << "the unused block's members are listed";
    }
}

} // namespace

} // namespace unused_interface_test
