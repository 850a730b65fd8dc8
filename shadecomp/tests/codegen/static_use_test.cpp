// Statically-used marks: the uniforms, inputs, outputs and block members a
// shader's code reads or writes are marked on their back-end objects, and
// the members it never names are not (a block is marked when one of its
// members is used).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "compute_compile.h"
#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_testctl.h"

namespace {

constexpr uint32_t kUniformUsed = 0x4000000, kInputUsed = 0x20000, kOutputUsed = 0x10000,
                   kVariableUsed = 0x400, kBlockUsed = 8;

class StaticUse : public codegen_test::CompilerTest {};

template <typename T> const T *Named(const T *items, uint32_t count, const char *name) {
    for (uint32_t i = 0; i < count; ++i)
        if (std::strcmp(items[i].name, name) == 0)
            return &items[i];
    ADD_FAILURE() << "no symbol " << name;
    return nullptr;
}

TEST_F(StaticUse, ReadAndWrittenSymbolsAreMarked) {
    const std::string source = "#version 320 es\n"
                               "precision highp float;\n"
                               "uniform vec4 used;\n"
                               "layout(std140) uniform U { vec4 a; vec4 b; };\n"
                               "layout(std140) uniform W { vec4 w; };\n"
                               "layout(std430, binding = 1) buffer S { vec4 d; vec4 e; };\n"
                               "in vec4 iused;\n"
                               "in Blk { vec4 m1; vec4 m2; } blk;\n"
                               "layout(location = 0) out vec4 o;\n"
                               "void main() { o = used + iused + a + blk.m2 + d; }\n";
    std::string text;
    const codegen_test::ShaderPtr owner = codegen_test::CompileShader(2, source, &text);
    ASSERT_NE(owner, nullptr) << text;
    qxSHADER *shader = owner.get();
    const qxSHADER *s = shader;
    struct Want {
        const char *name;
        uint32_t flag;
        bool set;
    };
    for (const Want &w : {Want{"used", kUniformUsed, true}, Want{"a", kUniformUsed, true},
                          Want{"b", kUniformUsed, false}}) {
        const qxUNIFORM *u = Named(s->uniforms, s->uniformCount, w.name);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ((u->flags & w.flag) != 0, w.set) << w.name;
    }
    for (const Want &w : {Want{"iused", kInputUsed, true}, Want{"Blk.m2", kInputUsed, true},
                          Want{"Blk.m1", kInputUsed, false}}) {
        const qxATTRIBUTE *a = Named(s->attributes, s->attributeCount, w.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((a->flags & w.flag) != 0, w.set) << w.name;
    }
    for (const Want &w : {Want{"d", kVariableUsed, true}, Want{"e", kVariableUsed, false}}) {
        const qxVARIABLE *v = Named(s->variables, s->variableCount, w.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ((v->flags & w.flag) != 0, w.set) << w.name;
    }
    const qxOUTPUT *o = Named(s->outputs, s->outputCount, "o");
    ASSERT_NE(o, nullptr);
    EXPECT_NE(o->flags & kOutputUsed, 0u);
    const qxUNIFORM_BLOCK *u = Named(s->uniformBlocks, s->uniformBlockCount, "U");
    const qxUNIFORM_BLOCK *b = Named(s->storageBlocks, s->storageBlockCount, "S");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(u->flags & kBlockUsed, 0u);
    EXPECT_NE(b->flags & kBlockUsed, 0u);
    // a block none of whose members is named is not registered at all
    for (uint32_t i = 0; i < s->uniformBlockCount; ++i)
        EXPECT_STRNE(s->uniformBlocks[i].name, "W");
}

// Uniform-block members read from memory are marked by how their offset
// was known: at compile time (0x20000) or at run time (0x1000, and the
// block is marked dynamically indexed); a member never read has neither.
TEST_F(StaticUse, UniformBlockMembersRecordHowTheyWereAddressed) {
    constexpr uint32_t kImmediate = 0x20000, kRunTime = 0x1000;
    const std::string source = "#version 320 es\n"
                               "precision highp float;\n"
                               "flat in int k;\n"
                               "layout(std140) uniform U { vec4 a; vec4 b[3]; float c; };\n"
                               "layout(std140) uniform W { vec4 w[2]; float x; };\n"
                               "layout(location = 0) out vec4 o;\n"
                               "void main() { o = a + b[k] + b[1] + w[1] * x; }\n";
    std::string text;
    const codegen_test::ShaderPtr owner = codegen_test::CompileShader(2, source, &text);
    ASSERT_NE(owner, nullptr) << text;
    const qxSHADER *s = owner.get();
    struct Want {
        const char *name;
        uint32_t flags; // of kImmediate | kRunTime
    };
    for (const Want &w : {Want{"a", kImmediate}, Want{"b", kImmediate | kRunTime}, Want{"c", 0},
                          Want{"w", kImmediate}, Want{"x", kImmediate}}) {
        const qxUNIFORM *u = Named(s->uniforms, s->uniformCount, w.name);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->flags & (kImmediate | kRunTime), w.flags) << w.name;
    }
    const qxUNIFORM_BLOCK *u = Named(s->uniformBlocks, s->uniformBlockCount, "U");
    const qxUNIFORM_BLOCK *w = Named(s->uniformBlocks, s->uniformBlockCount, "W");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_NE(u->flags & qxUNIFORM_BLOCK_DYNAMICALLY_INDEXED, 0u);
    EXPECT_EQ(w->flags & qxUNIFORM_BLOCK_DYNAMICALLY_INDEXED, 0u);
}

// A member of an array of input or output blocks named at a run-time index
// may be any element's: the member is marked in every element, the other
// members in none; a constant index marks its element's member alone.
TEST_F(StaticUse, BlockArrayMembersAtRunTimeIndicesAreMarkedInEveryElement) {
    struct Row {
        uint32_t kind; // 1 vertex (outputs), 2 fragment (inputs)
        const char *source;
        const char *used[3];
        const char *unused[3];
    };
    const Row rows[] = {
        {1,
         "#version 320 es\nuniform int k;\nout Blk { vec4 a; float b; } blk[2];\n"
         "out Two { vec4 c; vec4 d; } two[3];\n"
         "void main() { blk[k].a = vec4(1.0); two[1].d = vec4(2.0); gl_Position = vec4(0.0); }\n",
         {"Blk[0].a", "Blk[1].a", "Two[1].d"},
         {"Blk[0].b", "Blk[1].b", "Two[0].d"}},
        {2,
         "#version 320 es\nprecision highp float;\nflat in int k;\n"
         "in Blk { vec4 a; float b; } blk[3];\nlayout(location = 0) out vec4 o;\n"
         "void main() { o = blk[k].a; }\n",
         {"Blk[0].a", "Blk[1].a", "Blk[2].a"},
         {"Blk[0].b", "Blk[1].b", "Blk[2].b"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.source);
        std::string text;
        const codegen_test::ShaderPtr owner =
            codegen_test::CompileShader(row.kind, row.source, &text);
        ASSERT_NE(owner, nullptr) << text;
        const qxSHADER *s = owner.get();
        for (int used = 0; used < 2; ++used)
            for (const char *name : used ? row.used : row.unused) {
                uint32_t flags;
                if (row.kind == 1) {
                    const qxOUTPUT *o = Named(s->outputs, s->outputCount, name);
                    ASSERT_NE(o, nullptr);
                    flags = o->flags & kOutputUsed;
                } else {
                    const qxATTRIBUTE *a = Named(s->attributes, s->attributeCount, name);
                    ASSERT_NE(a, nullptr);
                    flags = a->flags & kInputUsed;
                }
                EXPECT_EQ(flags != 0, used == 1) << name;
            }
    }
}

} // namespace
