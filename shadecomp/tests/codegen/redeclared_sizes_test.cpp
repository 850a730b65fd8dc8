// Sizes of the built-in arrays a desktop shader redeclares or sizes by its
// constant subscripts: the object's output table holds one entry per
// element, the first carrying the array's length. A sized redeclaration
// keeps its size whatever constant subscripts follow (a later non-constant
// subscript may reach any element); without one the largest constant
// subscript sizes the array. glslangValidator judges every shader.
#include <gtest/gtest.h>

#include <cstring>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "tsc.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace redeclared_sizes_test {

namespace {

constexpr uint32_t kVertex = 1, kTessEval = 10, kGeometry = 11;
constexpr uint32_t kApiGL = 7;

class RedeclaredSizes : public codegen_test::CompilerTest {};

struct Case {
    const char *label;
    const char *source;
    const char *output;
    uint32_t length; // of the array, and its number of output entries
    uint32_t kind = kVertex;
};

const char *Stage(uint32_t kind) {
    return kind == kGeometry ? "geom" : kind == kTessEval ? "tese" : "vert";
}

const Case kCases[] = {
    {"gl_TexCoord redeclared with 3 elements, written at a uniform index",
     "#version 110\nvarying vec4 gl_TexCoord[3];\nuniform int n;\n"
     "void main() { gl_TexCoord[n] = vec4(1.0); gl_Position = vec4(0.0); }\n",
     "gl_TexCoord", 3},
    {"gl_TexCoord redeclared after a constant subscript",
     "#version 110\nvoid f() { gl_TexCoord[1] = vec4(1.0); }\nvarying vec4 gl_TexCoord[5];\n"
     "void main() { f(); gl_Position = vec4(0.0); }\n",
     "gl_TexCoord", 5},
    {"gl_ClipDistance redeclared with 4, a constant subscript, then a uniform one",
     "#version 130\nout float gl_ClipDistance[4];\nuniform int n;\n"
     "void main() { gl_ClipDistance[1] = 0.0; gl_ClipDistance[n] = 1.0; gl_Position = vec4(0.0); "
     "}\n",
     "gl_ClipDistance", 4},
    {"gl_ClipDistance sized by its constant subscripts",
     "#version 130\n"
     "void main() { gl_ClipDistance[2] = 1.0; gl_ClipDistance[0] = 0.0; gl_Position = vec4(0.0); "
     "}\n",
     "gl_ClipDistance", 3},
    {"gl_TexCoord sized by its constant subscripts",
     "#version 120\nvoid main() { gl_TexCoord[1] = vec4(1.0); gl_TexCoord[0] = vec4(0.0);\n"
     "gl_Position = vec4(0.0); }\n",
     "gl_TexCoord", 2},
    {"gl_ClipDistance sized by a gl_PerVertex redeclaration, written at a uniform index",
     "#version 430\nout gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[4]; };\n"
     "uniform int n;\nvoid main() { gl_ClipDistance[n] = 1.0; gl_Position = vec4(0.0); }\n",
     "gl_ClipDistance", 4},
    {"gl_ClipDistance of a geometry shader redeclared with 3",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "out float gl_ClipDistance[3];\nuniform int n;\n"
     "void main() { gl_ClipDistance[n] = 1.0; gl_Position = vec4(0.0); EmitVertex(); }\n",
     "gl_ClipDistance", 3, kGeometry},
    {"gl_ClipDistance of a geometry shader sized by its constant subscripts",
     "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
     "void main() { gl_ClipDistance[1] = gl_in[0].gl_ClipDistance[5]; gl_Position = vec4(0.0);\n"
     "EmitVertex(); }\n",
     "gl_ClipDistance", 2, kGeometry},
    {"gl_ClipDistance of a tessellation evaluation shader sized by a gl_PerVertex redeclaration",
     "#version 430\nlayout(triangles) in;\n"
     "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[5]; };\nuniform int n;\n"
     "void main() { gl_ClipDistance[n] = 1.0; gl_Position = vec4(0.0); }\n",
     "gl_ClipDistance", 5, kTessEval},
    {"gl_TexCoord grown by a later, larger constant subscript",
     "#version 110\nvoid main() { gl_TexCoord[0] = vec4(1.0); gl_TexCoord[3] = vec4(0.0);\n"
     "gl_Position = vec4(0.0); }\n",
     "gl_TexCoord", 4},
};

TEST_F(RedeclaredSizes, OutputsTakeTheDeclaredOrUsedLength) {
    ASSERT_TRUE(GlslangValidatorFound());
    ASSERT_EQ(qxSetClientApiVersion(kApiGL), 0);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.label);
        std::string verdict;
        EXPECT_EQ(JudgeGlslang(c.source, Stage(c.kind), &verdict), 0) << verdict;
        std::string log;
        const codegen_test::ShaderPtr owner = codegen_test::CompileShader(c.kind, c.source, &log);
        ASSERT_NE(owner, nullptr) << log;
        const qxSHADER *s = owner.get();
        const qxOUTPUT *first = nullptr;
        uint32_t entries = 0;
        for (uint32_t i = 0; i < s->outputCount; ++i) {
            if (std::strcmp(s->outputs[i].name, c.output) != 0)
                continue;
            if (!first)
                first = &s->outputs[i];
            ++entries;
        }
        ASSERT_NE(first, nullptr) << "no output " << c.output;
        EXPECT_EQ(first->arrayLength, c.length);
        EXPECT_EQ(entries, c.length);
    }
}

} // namespace

} // namespace redeclared_sizes_test
