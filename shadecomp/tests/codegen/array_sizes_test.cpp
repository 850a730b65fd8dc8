// Per-vertex array sizes of geometry and tessellation shaders: each shader
// is parsed as a compile parses it, then the checks run over its name
// spaces; the sizes, marks and messages are read back. glslangValidator
// judges that the shaders the checks reject are invalid (and, where the
// checks accept, that they are valid).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "compute_spirv.h"
#include "glslang_tool.h"
#include "param_names.h"
#include "parser/parse_fixture.h"
#include "qx_glsl_array_sizes.h"
#include "qx_glsl_entry.h"
#include "tsc_testctl.h"

namespace {

// Each row pairs a shader with the state its names must have once slCheckPerVertexArraySizes has
// run, and a parameterised test takes the rows one at a time. Source builds the text and
// ParseContext parses it for the row's stage; the check's status, its new log text and the
// deferred link error are compared before Lookup reads the wanted names back. The same text then
// goes to glslangValidator, whose verdict must match the row. Two further tests cover gl_in and
// the stages the check leaves alone. The compiler must be initialised before a shader is parsed,
// since the patch limit comes from the caps read at that point.
constexpr uint32_t kTessControl = 9, kTessEval = 10, kGeometry = 11;
constexpr uint32_t kApiES = 4;
// A wanted length that is the language caps' maximum patch size.
constexpr int32_t kMaxPatch = -2;

// Searches this one space, not a parent, and returns the first name that matches or nullptr.
slsNAME *Find(slsNAME_SPACE *space, const char *symbol) {
    slmLIST_FOR_EACH(&space->names, node) {
        // The node's address is taken as the name's own, which holds only while the list node is
        // the first member of slsNAME.
        slsNAME *name = reinterpret_cast<slsNAME *>(node);
        if (std::strcmp(name->symbol, symbol) == 0)
            return name;
    }
    return nullptr;
}

// Reaches a block member through the field space of the instance's type. A null instance gives
// nullptr, so the result of a failed Find can be passed straight in.
slsNAME *Member(slsNAME *instance, const char *symbol) {
    return instance && instance->dataType && instance->dataType->fieldSpace
               ? Find(instance->dataType->fieldSpace, symbol)
               : nullptr;
}

const char *Stage(uint32_t kind) {
    return kind == kGeometry ? "geom" : kind == kTessControl ? "tesc" : "tese";
}

// What one name must look like after the checks.
struct Want {
    const char *name;   // global name, or "instance.member"
    // kMaxPatch stands for the limit read at run time; 0 means the name is no array.
    int32_t length;     // outer array length after the checks
    uint32_t perVertex; // per-vertex mark (name and type)
    uint32_t unarrayed; // unarrayed-input mark
};

struct Row {
    const char *label;
    uint32_t kind;
    const char *declarations;
    int32_t status;      // of the checks
    // With nullptr the check must add nothing at all to the log.
    const char *message; // in the log, or nullptr for none
    // Independent of status: an input size that contradicts the primitive returns 0 from the check
    // and still leaves -1026 here.
    int32_t linkError;   // the deferred link error afterwards
    // May differ from our own verdict: the arrays-of-arrays rows fail with -2001 although glslang
    // takes them as valid.
    bool glslangAccepts;
    // Unfilled entries are zeroed, so a null name ends the list. Rows that the check rejects leave
    // it empty.
    Want want[3];
};

void PrintTo(const Row &r, std::ostream *os) {
    *os << r.label;
}

// Adds the layout a stage needs but the row doesn't vary. Tessellation control gets none, because
// its rows state their own vertex count.
std::string Source(const Row &r) {
    std::string head = "#version 320 es\n";
    if (r.kind == kGeometry)
        head += "layout(points, max_vertices = 1) out;\n";
    if (r.kind == kTessEval)
        head += "layout(triangles) in;\n";
    return head + r.declarations + "void main() { }\n";
}

// Splits at the first dot: "ib.b" finds the instance "ib" in the global space and then "b" among
// its block's fields.
slsNAME *Lookup(sloCOMPILER *c, const char *path) {
    const char *dot = std::strchr(path, '.');
    if (!dot)
        return Find(c->globalSpace, path);
    const std::string instance(path, dot);
    return Member(Find(c->globalSpace, instance.c_str()), dot + 1);
}

// In geometry rows an unsized outer dimension takes the vertex count of the input primitive: 2 for
// lines, 3 for triangles, 4 for lines_adjacency. So ib[] becomes 4 while its member b keeps its
// own 2 and gets no mark. In tessellation rows an unsized array takes the maximum patch size
// instead.
const Row kRows[] = {
    {"gs-triangles-sizes-unsized-input",
     kGeometry,
     "layout(triangles) in;\nin vec4 v[];\nin vec4 w[3];\n",
     0,
     nullptr,
     0,
     true,
     {{"v", 3, 1, 0}, {"w", 3, 1, 0}}},
    {"gs-input-size-differs-from-primitive",
     kGeometry,
     "layout(triangles) in;\nin vec4 v[4];\n",
     0,
     "The array size of input \"v\" doesn't match the layout declaration's array size.",
     -1026,
     false,
     {{"v", 4, 1, 0}}},
    {"gs-input-without-array",
     kGeometry,
     "layout(triangles) in;\nin vec4 v;\n",
     0,
     nullptr,
     0,
     false,
     {{"v", 0, 0, 1}}},
    {"gs-arrayed-block-lines-adjacency",
     kGeometry,
     "layout(lines_adjacency) in;\nin B { vec4 a; float b[2]; } ib[];\n",
     0,
     nullptr,
     0,
     true,
     {{"ib", 4, 1, 0}, {"ib.b", 2, 0, 0}, {"ib.a", 0, 0, 0}}},
    {"gs-arrayed-block-member-array-of-arrays",
     kGeometry,
     "layout(lines_adjacency) in;\nin B { vec4 a; float b[2][2]; } ib[];\n",
     -2001,
     "Variable \"b\" cann't be an arrays of arrays.",
     0,
     true,
     {}},
    {"gs-input-three-dimensions",
     kGeometry,
     "layout(triangles) in;\nin vec4 v[3][2][2];\n",
     -2001,
     "Variable \"v\" cann't be an arrays of arrays.",
     0,
     true,
     {}},
    {"gs-input-two-dimensions",
     kGeometry,
     "layout(lines) in;\nin vec4 v[][2];\n",
     0,
     nullptr,
     0,
     true,
     {{"v", 2, 1, 0}}},
    {"tcs-unsized-output-takes-the-maximum",
     kTessControl,
     "layout(vertices = 4) out;\nout vec4 o[];\npatch out vec4 p[3];\n",
     0,
     nullptr,
     0,
     true,
     {{"o", kMaxPatch, 1, 0}, {"p", 3, 0, 0}}},
    {"tcs-output-length-differs-from-vertices",
     kTessControl,
     "layout(vertices = 4) out;\nout vec4 o[3];\n",
     -2001,
     "The length of \"o\" is wrong.",
     0,
     false,
     {}},
    {"tcs-output-length-equals-vertices",
     kTessControl,
     "layout(vertices = 4) out;\nout vec4 o[4];\nin vec4 v[32];\n" /* 32: glslang's limit too */,
     0,
     nullptr,
     0,
     true,
     {{"o", 4, 1, 0}, {"v", kMaxPatch, 1, 0}}},
    {"tcs-input-above-the-maximum",
     kTessControl,
     "layout(vertices = 4) out;\nin vec4 v[40];\n",
     -2001,
     "The length of \"v\" is greater than the implementation-dependent maximum value.",
     0,
     false,
     {}},
    {"tcs-input-below-the-maximum",
     kTessControl,
     "layout(vertices = 4) out;\nin vec4 v[3];\n",
     -2001,
     "The length of \"v\" is wrong.",
     0,
     false,
     {}},
    {"tes-unsized-input-of-two-dimensions",
     kTessEval,
     "in vec4 v[][2];\n",
     0,
     nullptr,
     0,
     true,
     {{"v", kMaxPatch, 1, 0}}},
};

// The compiler's limits (maximum patch size, output vertices) come from the
// back end's caps, which the library reads when it is initialised.
class WithCaps {
  public:
    WithCaps() {
        tsc_testctl_reset();
        ok = qxInitializeCompiler(0, nullptr, nullptr) == 0;
    }
    // Tests declare their ParseContext after this object, so it is destroyed first, while the
    // compiler is still initialised.
    ~WithCaps() { qxFinalizeCompiler(); }
    // A constructor can't use a fatal gtest assertion, so the outcome is kept here for the test
    // body to assert.
    bool ok;
};

class ArraySizes : public ::testing::TestWithParam<Row> {
  protected:
    WithCaps caps;
};

TEST_P(ArraySizes, SizesMarksAndMessages) {
    const Row &r = GetParam();
    const std::string source = Source(r);
    SCOPED_TRACE(source);
    ASSERT_TRUE(caps.ok);
    ParseContext c(r.kind, kApiES);
    ASSERT_TRUE(c.ok());
    ASSERT_GE(c.Parse(source), 0) << c.Log();
    // Whatever the parse logged is remembered, so that its length can be cut off below and only
    // the check's own text is compared.
    const std::string parsed = c.Log();
    EXPECT_EQ(slCheckPerVertexArraySizes(c.get()), r.status) << c.Log();
    const std::string log = c.Log().substr(parsed.size());
    if (r.message)
        EXPECT_NE(log.find(r.message), std::string::npos) << log;
    else
        EXPECT_EQ(log, "");
    EXPECT_EQ((int32_t)c->notStagesRelatedLinkError, r.linkError);
    const int32_t maxPatch = c->defaultOutLayout.layout.maxPatchVertices;
    // The primitives and vertex counts in the table give at most 4, so a larger maximum keeps a
    // kMaxPatch result from being mistaken for one of those sizes.
    ASSERT_GT(maxPatch, 4);
    for (const Want &w : r.want) {
        if (!w.name)
            break;
        SCOPED_TRACE(w.name);
        slsNAME *name = Lookup(c.get(), w.name);
        ASSERT_NE(name, nullptr);
        const int32_t length = w.length == kMaxPatch ? maxPatch : w.length;
        EXPECT_EQ(name->dataType->arrayLength, length);
        // The outer length is stored twice and both copies must agree; a name that is no array has
        // no first entry to compare.
        if (length > 0) {
            EXPECT_EQ(name->dataType->arrayLengthList[0], length);
        }
        EXPECT_EQ(name->isPerVertexArray, w.perVertex);
        EXPECT_EQ((uint32_t)name->dataType->isPerVertexArray, w.perVertex);
        EXPECT_EQ(name->isUnarrayedInput, w.unarrayed);
    }
    // the rest of a two-dimensional array keeps its inner length
    slsNAME *v = Lookup(c.get(), "v");
    // Rows without a "v" give nullptr here and are skipped. For v[][2] under lines the two lengths
    // end as 2 and 2, the first from the primitive and the second as declared.
    if (v && v->dataType->arrayLengthCount == 2 && r.status == 0) {
        EXPECT_EQ(v->dataType->arrayLengthList[1], 2);
    }
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    // A result of 0 from glslang means valid. The verdict is checked for rejected rows too.
    EXPECT_EQ(ParseGlslang(source, Stage(r.kind), &judged) == 0, r.glslangAccepts) << judged;
}

// The built-in per-vertex arrays: gl_in is marked in a geometry shader and
// takes the maximum patch size in a tessellation shader.
TEST(ArraySizesBuiltIn, GlInIsPerVertex) {
    WithCaps caps;
    ASSERT_TRUE(caps.ok);
    for (const uint32_t kind : {kGeometry, kTessControl, kTessEval}) {
        SCOPED_TRACE(kind);
        // Source reads just the kind and the declarations, so the other fields can stay zero.
        Row r{};
        r.kind = kind;
        r.declarations = kind == kGeometry      ? "layout(triangles) in;\n"
                         : kind == kTessControl ? "layout(vertices = 3) out;\n"
                                                : "";
        ParseContext c(kind, kApiES);
        ASSERT_TRUE(c.ok());
        ASSERT_GE(c.Parse(Source(r)), 0) << c.Log();
        ASSERT_EQ(slCheckPerVertexArraySizes(c.get()), 0) << c.Log();
        // gl_in lives in the built-in space, which Lookup doesn't search.
        slsNAME *in = Find(c->builtinSpace, "gl_in");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->isPerVertexArray, 1u);
        if (kind != kGeometry) {
            EXPECT_EQ(in->dataType->arrayLength, c->defaultInLayout.layout.maxPatchVertices);
        }
    }
}

// Vertex, fragment and compute shaders are untouched.
TEST(ArraySizesOtherStages, Untouched) {
    WithCaps caps;
    ASSERT_TRUE(caps.ok);
    // Vertex, fragment and compute, in the order the sources below are chosen.
    for (const uint32_t kind : {1u, 2u, 3u}) {
        ParseContext c(kind, kApiES);
        ASSERT_TRUE(c.ok());
        const std::string source =
            kind == 3   ? "#version 320 es\nlayout(local_size_x = 1) in;\nvoid main() { }\n"
            : kind == 1 ? "#version 320 es\nin vec4 v;\nvoid main() { }\n"
                        : "#version 320 es\nprecision mediump float;\nin vec4 v;\n"
                          "void main() { }\n";
        ASSERT_GE(c.Parse(source), 0) << c.Log();
        ASSERT_EQ(slCheckPerVertexArraySizes(c.get()), 0);
        // The compute source declares no v, as compute shaders have no user-defined inputs.
        if (kind != 3) {
            slsNAME *v = Find(c->globalSpace, "v");
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->isUnarrayedInput, 0u);
            EXPECT_EQ(v->isPerVertexArray, 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ArraySizes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             // The labels contain dashes, which gtest doesn't accept in test
                             // names, so the name is built from label and index.
                             return CaseName(info.param.label, info.index);
                         });

} // namespace
