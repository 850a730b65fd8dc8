// Expression actions for subscripts, length(), increment and decrement and
// assignments: their checks and messages, what they fold, the nodes they
// build (parser dump) and the shared records they change (implicit array
// sizes, gl_WorkGroupSize). Variables are declared directly in the global
// name space, as a declaration would leave them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qx_glsl_data_type.h"
#include "qx_glsl_default_layouts.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_expr.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_qualifiers.h"
#include "qx_glsl_scope.h"
#include "qx_glsl_tokens.h"
#include "tsc_caps.h"
#include "parse_fixture.h"
#include "../log_lines.h"

namespace {

constexpr uint32_t kCompute = 3, kGeometry = 11;

// One variable: type token, storage, array lengths (outermost first; -1
// unsized), and for a constant its value words.
struct Var {
    const char *name;
    uint32_t typeToken;
    uint8_t storage;
    std::vector<int32_t> lengths;
    std::vector<uint32_t> constant;
};

slsNAME *Find(sloCOMPILER *c, const char *text) {
    const char *symbol = nullptr;
    slsNAME *name = nullptr;
    if (sloCOMPILER_AllocatePoolString(c, text, &symbol) < 0 ||
        sloCOMPILER_SearchName(c, symbol, true, &name) < 0)
        return nullptr;
    return name;
}

slsNAME *Declare(sloCOMPILER *c, const Var &v) {
    slsDATA_TYPE *t = nullptr;
    if (sloCOMPILER_CreateDataType(c, v.typeToken, nullptr, &t) < 0)
        return nullptr;
    t->qualifier = v.storage;
    if (v.lengths.size() == 1) {
        slsDATA_TYPE *a = nullptr;
        if (sloCOMPILER_CreateArrayDataType(c, t, v.lengths[0], &a) < 0)
            return nullptr;
        t = a;
    } else if (v.lengths.size() > 1) {
        slsDATA_TYPE *a = nullptr;
        if (sloCOMPILER_CreateArraysOfArraysDataType(c, t, static_cast<uint32_t>(v.lengths.size()),
                                                     v.lengths.data(), 0, &a) < 0)
            return nullptr;
        t = a;
    }
    t->qualifier = v.storage;
    const char *symbol = nullptr;
    if (sloCOMPILER_AllocatePoolString(c, v.name, &symbol) < 0)
        return nullptr;
    slsNAME *name = nullptr;
    // Straight into the global space, so that gl_ names can stand in for
    // built-ins.
    if (slsNAME_SPACE_CreateName(c, c->globalSpace, 0, 0, slvNAME_VARIABLE, t, symbol, 0,
                                 slsNAME_EXTENSION{0, 0}, 0, &name) < 0)
        return nullptr;
    if (!v.constant.empty()) {
        sloIR_CONSTANT *k = nullptr;
        if (sloIR_CONSTANT_Construct(c, 0, 0, t, &k) < 0 ||
            sloIR_CONSTANT_AddValues(c, k, static_cast<uint32_t>(v.constant.size()),
                                     v.constant.data()) < 0)
            return nullptr;
        name->u.variableInfo.constant = k;
        k->variable = name;
    }
    return name;
}

// The variables every case can use.
const std::vector<Var> &CommonVars() {
    static const std::vector<Var> vars = {
        {"f", T_FLOAT, slvSTORAGE_NONE, {}, {}},
        {"i", T_INT, slvSTORAGE_NONE, {}, {}},
        {"bo", T_BOOL, slvSTORAGE_NONE, {}, {}},
        {"u", T_UINT, slvSTORAGE_NONE, {}, {}},
        {"v", T_VEC4, slvSTORAGE_NONE, {}, {}},
        {"w", T_VEC2, slvSTORAGE_NONE, {}, {}},
        {"iv", T_IVEC2, slvSTORAGE_NONE, {}, {}},
        {"iv3", T_IVEC3, slvSTORAGE_NONE, {}, {}},
        {"m", T_MAT3, slvSTORAGE_NONE, {}, {}},
        {"m2", T_MAT2, slvSTORAGE_NONE, {}, {}},
        {"a", T_MAT3, slvSTORAGE_NONE, {2}, {}},
        {"fa", T_FLOAT, slvSTORAGE_NONE, {5}, {}},
        {"aa", T_FLOAT, slvSTORAGE_NONE, {2, 3}, {}},
        {"uf", T_FLOAT, slvSTORAGE_UNIFORM, {}, {}},
        {"cf", T_FLOAT, slvSTORAGE_CONST, {}, {0x3f800000u}},
        {"cv", T_VEC4, slvSTORAGE_CONST, {}, {0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u}},
        {"s", T_SAMPLER2D, slvSTORAGE_UNIFORM, {2}, {}},
        {"fo", T_VEC4, slvSTORAGE_FRAGMENT_OUT, {2}, {}},
        {"att", T_VEC4, slvSTORAGE_ATTRIBUTE, {}, {}},
    };
    return vars;
}

class ExprContext : public ParseContext {
  public:
    explicit ExprContext(uint32_t kind = kFragment, uint32_t api = kApiES2)
        : ParseContext(kind, api) {
        if (!ok())
            return;
        for (const Var &v : CommonVars())
            declared_ = declared_ && Declare(get(), v) != nullptr;
    }
    bool ok() const { return ParseContext::ok() && declared_; }

  private:
    bool declared_ = true;
};

// Errors of the log other than the "not supported yet" of the statement
// and function actions around the expression.
std::string Errors(const std::string &log) {
    std::string out;
    for (const std::string &line : LogLines(log))
        if (line.find("not supported yet") == std::string::npos)
            out += line + "\n";
    return out;
}

std::string Body(const char *expression, const char *version) {
    return std::string(version) + "void main() { " + expression + "; }";
}

struct MessageCase {
    const char *expression;
    const char *version; // "" for ESSL 1.00
    const char *message; // "" when accepted
};

constexpr const char *k100 = "";
constexpr const char *k300 = "#version 300 es\n";

const MessageCase kMessages[] = {
    // Subscripts.
    {"v[3]", k100, ""},
    {"v[4]", k100, "the index exceeds the vector type size"},
    {"v[-1]", k100, "require a nonnegative index"},
    {"v[i]", k100, ""},
    {"v[1.0]", k100, "require a scalar integer expression"},
    {"v[iv]", k100, "require a scalar integer expression"},
    {"v[bo]", k100, "require a scalar integer expression"},
    {"v[true]", k100, "require a scalar integer expression"},
    {"v[2u]", k300, ""},
    {"f[0]", k100, "require an array or matrix or vector typed expression"},
    {"m[1][2]", k100, ""},
    {"m[3]", k100, "the index exceeds the matrix type size"},
    {"m[1][3]", k100, "the index exceeds the vector type size"},
    {"a[0][1][2]", k100, ""},
    {"a[0][1][2][0]", k100, "array dimension level exceed declared value"},
    {"a[2]", k100, "the index exceeds the array type size"},
    {"aa[1][2]", k300, ""},
    {"aa[1][3]", k300, "the index exceeds the array type size"},
    {"aa[1][2][0]", k300, "array dimension level exceed declared value"},
    {"(m * m)[0][1]", k100, ""},
    {"cv[1 + 1]", k100, ""},
    {"s[i]", k300, " Samplers/Images can only be indexed with a constant integral expression."},
    {"s[1]", k300, ""},
    {"fo[i]", k300,
     "Fragment shader outputs declared as arrays may only be indexed by a constant integral "
     "expression."},
    {"fo[1]", k300, ""},
    {"fo[1][i]", k300,
     "Fragment shader outputs declared as arrays may only be indexed by a constant integral "
     "expression."},
    // length().
    {"fa.length()", k300, ""},
    {"aa.length() + aa[0].length()", k300, ""},
    {"v.length()", k300, "require an array expression"},
    {"m.length()", k300, "require an array expression"},
    // Increment and decrement.
    {"f++", k100, ""},
    {"--v", k100, ""},
    {"v.x++", k100, ""},
    {"uf++", k100, "require a l-value expression"},
    {"++cf", k100, "require a l-value expression"},
    {"att--", k100, "require a l-value expression"},
    {"fa++", k100, "require an integer or floating-point typed expression"},
    {"m2++", k100, ""},
    {"bo++", k100, "require an integer or floating-point typed expression"},
    {"(f + 1.0)++", k100, "require a l-value expression"},
    {"v.xx++", k100, "The l-value expression select repeated components or swizzles"},
    // Assignments.
    {"f = 1.0", k100, ""},
    {"f = 1", k100, "require a matching typed expression"},
    {"v.xy = w", k100, ""},
    {"v.xx = w", k100, "The l-value expression select repeated components or swizzles"},
    {"uf = 1.0", k100, "require a l-value expression"},
    {"cf = 1.0", k100, "require a l-value expression"},
    {"v.x = f = 2.0", k100, ""},
    {"(f + 1.0) = 2.0", k100, "require a l-value expression"},
    {"(f) = 2.0", k100, ""},
    // Values of operators are no l-values, even where their type is not
    // marked read-only.
    {"(f < 1.0) = true", k100, "require a l-value expression"},
    {"(bo && true) = false", k100, "require a l-value expression"},
    {"(i, f) = 1.0", k100, "require a l-value expression"},
    // A parenthesised expression is the expression itself.
    {"(f) + 1", k100, "require a float or vec or mat expression"},
    {"(v)[4]", k100, "the index exceeds the vector type size"},
    {"f += 1.0", k100, ""},
    {"f += 1", k100, "require a scalar float expression"},
    {"i -= 1.0", k100, "require a scalar integer expression"},
    {"v *= 2.0", k100, ""},
    {"v += w", k100, "require a float or vec4 expression"},
    {"w *= m2", k100, ""},
    {"w *= m", k100, "require a float or vec2 or mat2 expression"},
    {"m *= m", k100, ""},
    {"m /= m2", k100, "require a float or mat3 expression"},
    {"iv += 1", k100, ""},
    {"iv += 1.0", k100, "require an int or ivec2 expression"},
    {"fa += 1.0", k100, "require an integer or floating-point typed expression"},
    {"i %= 2", k100, "reserved binary operator '%='"},
    {"i <<= 1", k100, "reserved binary operator '<<='"},
    {"i %= 2", k300, ""},
    {"i <<= 1", k300, ""},
    {"iv <<= 1", k300, ""},
    {"iv <<= iv3", k300, "require the right and left operands of matching vector size"},
    {"i >>= iv", k300,
     "Right operand of shift operator has to be scalar to match with the left operand"},
    {"f <<= 1", k300, "require an integer expression"},
    {"iv &= 3", k300, ""},
    {"iv |= iv", k300, ""},
    {"iv ^= iv3", k300, "require a scalar or a matching vector typed expression"},
    {"i &= iv", k300, "require a scalar or a matching vector typed expression"},
    {"i &= 1.0", k300, "require an integer expression"},
    {"uf &= 1", k300, "require a l-value expression"},
};

TEST(AccessAndAssignMessages, Table) {
    for (const MessageCase &c : kMessages) {
        ExprContext ctx;
        ASSERT_TRUE(ctx.ok());
        EXPECT_EQ(ctx.Parse(Body(c.expression, c.version)), 0) << c.expression << "\n" << ctx.Log();
        std::string errors = Errors(ctx.Log());
        if (*c.message == '\0') {
            EXPECT_EQ(errors, "") << c.expression;
        } else {
            EXPECT_NE(errors.find(std::string(": error : ") + c.message + "\n"), std::string::npos)
                << c.expression << "\n"
                << ctx.Log();
            // One error is reported once.
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << c.expression << "\n" << errors;
        }
    }
}

// The action dump lines of one parse (parser dump without the parser's own
// trace); run on a context prepared by the caller.
std::vector<std::string> ActionDump(ParseContext &ctx, const std::string &source) {
    kal_testctl_reset();
    kal_testctl_capture_print(1);
    ctx->dumpFlags = slvDUMP_PARSER;
    ctx.Parse(source);
    std::vector<std::string> out;
    for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
        int64_t n = kal_testctl_printed_line(i, nullptr, 0);
        std::string line(static_cast<size_t>(n) + 1, '\0');
        kal_testctl_printed_line(i, &line[0], line.size());
        line.resize(static_cast<size_t>(n));
        size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos || line[b] != '<')
            continue;
        // Only the lines of expression actions; declarations and statements
        // around the expression write their own.
        static const char *const kExpressionTags[] = {
            "<VARIABLE_IDENTIFIER", "<INT_CONSTANT",        "<UINT_CONSTANT", "<FLOAT_CONSTANT",
            "<BOOL_CONSTANT",       "<SUBSCRIPT_EXPR",      "<UNARY_EXPR",    "<BINARY_EXPR",
            "<SELECTION_EXPR",      "<ARRAY_LENGTH_METHOD", "<FUNC_CALL"};
        for (const char *tag : kExpressionTags) {
            if (line.compare(b, strlen(tag), tag) == 0) {
                out.push_back(line.substr(b));
                break;
            }
        }
    }
    kal_testctl_capture_print(0);
    return out;
}

struct DumpCase {
    const char *expression;
    std::vector<std::string> lines;
};

#define VAR(n) "<VARIABLE_IDENTIFIER line=\"1\" string=\"0\" name=\"" n "\" />"
#define INT(x) "<INT_CONSTANT line=\"1\" string=\"0\" value=\"" #x "\" />"
#define SUBSCRIPT "<SUBSCRIPT_EXPR line=\"1\" string=\"0\" />"

TEST(AccessAndAssignDump, NodesBuiltAndFolded) {
    const DumpCase cases[] = {
        // A constant vector with a constant index folds: no subscript node.
        {"cv[2]", {VAR("cv"), INT(2)}},
        {"cv[1 + 1]", {VAR("cv"), INT(1), INT(1)}},
        // A variable or a non-constant index builds the node.
        {"v[2]", {VAR("v"), INT(2), SUBSCRIPT}},
        {"cv[i]", {VAR("cv"), VAR("i"), SUBSCRIPT}},
        // Chains: one node per subscript, selections on top.
        {"a[1][2].yx",
         {VAR("a"), INT(1), SUBSCRIPT, INT(2), SUBSCRIPT,
          "<UNARY_EXPR type=\".\" line=\"1\" string=\"0\" fieldSelection=\"yx\" />"}},
        {"v.zw[1]",
         {VAR("v"), "<UNARY_EXPR type=\".\" line=\"1\" string=\"0\" fieldSelection=\"zw\" />",
          INT(1), SUBSCRIPT}},
        // Increment and decrement: never folded, the kind's text.
        {"f++", {VAR("f"), "<UNARY_EXPR type=\"x++\" line=\"1\" string=\"0\" />"}},
        {"--i", {VAR("i"), "<UNARY_EXPR type=\"--x\" line=\"1\" string=\"0\" />"}},
        // Assignments are never folded.
        {"f = cv[3]",
         {VAR("f"), VAR("cv"), INT(3), "<BINARY_EXPR type=\"=\" line=\"1\" string=\"0\" />"}},
        {"v *= 2.0",
         {VAR("v"), "<FLOAT_CONSTANT line=\"1\" string=\"0\" value=\"2.000000\" />",
          "<BINARY_EXPR type=\"*=\" line=\"1\" string=\"0\" />"}},
    };
    for (const DumpCase &c : cases) {
        ExprContext ctx;
        ASSERT_TRUE(ctx.ok());
        std::vector<std::string> d = ActionDump(ctx, Body(c.expression, k100));
        // Node addresses vary: compare them as "0x@".
        for (std::string &line : d) {
            size_t at = line.find("array=\"0x");
            if (at != std::string::npos) {
                size_t end = line.find('"', at + 9);
                line.replace(at + 9, end - at - 9, "@");
            }
        }
        EXPECT_EQ(d, c.lines) << c.expression << "\n" << ctx.Log();
    }
}

// A sized array's length() is an int constant (it folds with the addition);
// the dump names the declared length.
TEST(AccessAndAssignDump, SizedLengthIsAConstant) {
    ExprContext ctx;
    ASSERT_TRUE(ctx.ok());
    std::vector<std::string> d = ActionDump(ctx, Body("fa.length() + 1 == 6", k300));
    ASSERT_EQ(d.size(), 4u) << ctx.Log();
    EXPECT_EQ(d[0], "<VARIABLE_IDENTIFIER line=\"2\" string=\"0\" name=\"fa\" />");
    EXPECT_EQ(d[1].rfind("<ARRAY_LENGTH_METHOD line=\"2\" string=\"0\" array=\"0x", 0), 0u) << d[1];
    EXPECT_NE(d[1].find("\" length()=\"5\" />"), std::string::npos) << d[1];
    EXPECT_EQ(Errors(ctx.Log()), "");
}

// The subscript fold gives the selected component's value.
TEST(AccessAndAssignDump, ConstantSubscriptFoldsToTheComponent) {
    ExprContext ctx;
    ASSERT_TRUE(ctx.ok());
    std::vector<std::string> d = ActionDump(ctx, Body("cv[3] == 4.0 && cv[0] < 1.5", k300));
    // Everything folds: no subscript, comparison or logical node remains.
    for (const std::string &line : d) {
        EXPECT_EQ(line.find("<SUBSCRIPT_EXPR"), std::string::npos) << line;
        EXPECT_EQ(line.find("<BINARY_EXPR"), std::string::npos) << line;
    }
    EXPECT_EQ(Errors(ctx.Log()), "");
}

// gl_ClipDistance (the desktop built-in, declared with the maximum clip
// distance count): the first constant subscript sizes the array to what is
// used and fixes it; later subscripts grow it.
// The stand-in's capability record leaves the clip-distance count to the
// client; give it the usual 8.
void SetMaxClipDistances() {
    qxGetGLSLCaps()->limits[qxGLSL_MAX_CLIP_DISTANCES] = 8;
}

TEST(ImplicitSizes, ClipDistanceFollowsTheLargestConstantIndex) {
    SetMaxClipDistances();
    ExprContext ctx(kVertex, kApiGL);
    ASSERT_TRUE(ctx.ok());
    EXPECT_EQ(ctx.Parse(Body("gl_ClipDistance[2]; gl_ClipDistance[5]; gl_ClipDistance[1]",
                             "#version 430\n")),
              0);
    EXPECT_EQ(Errors(ctx.Log()), "");
    slsNAME *clip = Find(ctx.get(), "gl_ClipDistance");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->isSizeFixed, 1u);
    EXPECT_EQ(clip->dataType->arrayLength, 6);
    EXPECT_EQ(clip->dataType->arrayLengthList[0], 6);
}

TEST(ImplicitSizes, ClipDistanceIndexBeyondTheDeclaredSize) {
    SetMaxClipDistances();
    ExprContext ctx(kVertex, kApiGL);
    ASSERT_TRUE(ctx.ok());
    ctx.Parse(Body("gl_ClipDistance[8]", "#version 430\n"));
    EXPECT_NE(Errors(ctx.Log()).find("error : The array index is larger than the array size.\n"),
              std::string::npos)
        << ctx.Log();
    slsNAME *clip = Find(ctx.get(), "gl_ClipDistance");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->isSizeFixed, 0u);
}

// Desktop block members declared without a size grow to the largest
// constant index.
TEST(ImplicitSizes, UnsizedDesktopBlockMemberGrows) {
    ExprContext ctx(kFragment, kApiGL);
    ASSERT_TRUE(ctx.ok());
    slsNAME *member = Declare(ctx.get(), {"ub", T_VEC4, slvSTORAGE_NONE, {1}, {}});
    ASSERT_NE(member, nullptr);
    member->dataType->isUnsizedBlockMemberGL = 1;
    ctx.Parse(Body("ub[3]; ub[1]", "#version 430\n"));
    EXPECT_EQ(Errors(ctx.Log()), "");
    EXPECT_EQ(member->dataType->arrayLength, 4);
}

// The write marks of a desktop uniform admit its initialiser (a declaration
// at global scope) but not an assignment inside a function.
TEST(Writability, DesktopUniformIsWritableOnlyForItsInitialiser) {
    ExprContext ctx(kFragment, kApiGL);
    ASSERT_TRUE(ctx.ok());
    slsNAME *uniform = Declare(ctx.get(), {"du", T_FLOAT, slvSTORAGE_UNIFORM, {}, {}});
    ASSERT_NE(uniform, nullptr);
    uniform->u.variableInfo.isDesktopUniform = 1;
    sloIR_VARIABLE *target = nullptr;
    ASSERT_GE(sloIR_VARIABLE_Construct(ctx.get(), 1, 0, uniform, &target), 0);
    // At global scope (the initialiser of "uniform float du = 1.0;").
    ASSERT_EQ(ctx->currentSpace, ctx->globalSpace);
    EXPECT_EQ(slParseCheckWritable(ctx.get(), &target->exprBase), 0);
    // Inside a function body.
    slsNAME_SPACE *body = nullptr;
    ASSERT_GE(sloCOMPILER_CreateNameSpace(ctx.get(), nullptr, slvNAME_SPACE_FUNCTION, &body), 0);
    EXPECT_LT(slParseCheckWritable(ctx.get(), &target->exprBase), 0);
    EXPECT_NE(ctx.Log().find("error : require a l-value expression\n"), std::string::npos)
        << ctx.Log();
}

// The initialiser check of declarations: matching types pass and plan no
// conversion; mismatches name the current position.
TEST(Writability, AssignmentCheckForInitialisers) {
    ExprContext ctx;
    ASSERT_TRUE(ctx.ok());
    slsNAME *f = Find(ctx.get(), "f");
    ASSERT_NE(f, nullptr);
    sloIR_VARIABLE *target = nullptr;
    ASSERT_GE(sloIR_VARIABLE_Construct(ctx.get(), 1, 0, f, &target), 0);
    slsTOKEN_VALUE one{};
    one.token = T_FLOATCONSTANT;
    one.u.floatValue = 1.0f;
    slParseFloatConstant(ctx.get(), &one, &one);
    ASSERT_NE(one.node, nullptr);
    auto *init = static_cast<sloIR_EXPR *>(one.node);
    EXPECT_EQ(_CheckErrorForAssignmentExpr(ctx.get(), &target->exprBase, init), 0);
    EXPECT_EQ(_MakeImplicitConversionExpr(ctx.get(), init), init);
    slsTOKEN_VALUE two{};
    two.token = T_INTCONSTANT;
    two.u.intValue = 2;
    slParseIntConstant(ctx.get(), &two, &two);
    ASSERT_NE(two.node, nullptr);
    EXPECT_LT(_CheckErrorForAssignmentExpr(ctx.get(), &target->exprBase,
                                           static_cast<sloIR_EXPR *>(two.node)),
              0);
    EXPECT_NE(ctx.Log().find("error : require a matching typed expression\n"), std::string::npos)
        << ctx.Log();
}

// gl_WorkGroupSize is a constant of the declared local sizes; without them
// its use is an error.
TEST(SpecialVariables, WorkGroupSizeNeedsLocalSizes) {
    ExprContext ctx(kCompute);
    ASSERT_TRUE(ctx.ok());
    ctx.Parse(Body("gl_WorkGroupSize.x", "#version 310 es\n"));
    EXPECT_NE(Errors(ctx.Log()).find(
                  "error : input layout qualifiers local_size_x, local_size_y, local_size_z have "
                  "not been specified for special variable 'gl_WorkGroupSize'\n"),
              std::string::npos)
        << ctx.Log();
}

TEST(SpecialVariables, WorkGroupSizeFoldsToTheLocalSizes) {
    ExprContext ctx(kCompute);
    ASSERT_TRUE(ctx.ok());
    slsLAYOUT_QUALIFIER layout{};
    layout.localSizeX = 8;
    layout.localSizeY = 4;
    layout.localSizeZ = 1;
    layout.ids = static_cast<int32_t>(slmLAYOUT_LOCAL_SIZE_X | slmLAYOUT_LOCAL_SIZE_Y);
    layout.tessVertexSpacing = layout.tessOrdering = layout.geometryPrimitive = -1;
    layout.invocations = layout.maxVertices = layout.vertices = -1;
    ASSERT_GE(sloCOMPILER_SetDefaultLayout(ctx.get(), &layout, slvSTORAGE_IN), 0);
    // A constant: the component selection and the comparison fold.
    std::vector<std::string> d =
        ActionDump(ctx, Body("gl_WorkGroupSize.y == 4u", "#version 310 es\n"));
    EXPECT_EQ(Errors(ctx.Log()), "");
    for (const std::string &line : d)
        EXPECT_EQ(line.find("<BINARY_EXPR"), std::string::npos) << line;
    slsNAME *name = Find(ctx.get(), "gl_WorkGroupSize");
    ASSERT_NE(name, nullptr);
    sloIR_CONSTANT *k = name->u.variableInfo.constant;
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->valueCount, 3u);
    EXPECT_EQ(k->values[0], 8u);
    EXPECT_EQ(k->values[1], 4u);
    EXPECT_EQ(k->values[2], 1u);
    EXPECT_EQ(k->exprBase.dataType->qualifier, slvSTORAGE_CONST);
}

// length() of an unsized geometry input is the vertex count of the input
// primitive of the default input layout.
TEST(LengthMethod, GeometryInputTakesTheInputPrimitive) {
    const struct {
        int32_t primitive;
        uint32_t length;
    } cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 3}, {4, 6}, {5, 1}};
    for (const auto &c : cases) {
        ExprContext ctx(kGeometry);
        ASSERT_TRUE(ctx.ok());
        slsNAME *gin = Declare(ctx.get(), {"gin", T_VEC4, slvSTORAGE_VARYING_IN, {-1}, {}});
        ASSERT_NE(gin, nullptr);
        slsLAYOUT_QUALIFIER layout{};
        layout.tessVertexSpacing = layout.tessOrdering = -1;
        layout.invocations = layout.maxVertices = layout.vertices = -1;
        layout.geometryPrimitive = c.primitive;
        ASSERT_GE(sloCOMPILER_SetDefaultLayout(ctx.get(), &layout, slvSTORAGE_IN), 0);
        sloIR_VARIABLE *array = nullptr;
        ASSERT_GE(sloIR_VARIABLE_Construct(ctx.get(), 1, 0, gin, &array), 0);
        slsTOKEN_VALUE operand{};
        operand.node = array;
        slsTOKEN_VALUE result = operand;
        slParseLengthMethodExpr(ctx.get(), &result, &operand);
        ASSERT_NE(result.node, nullptr) << c.primitive << "\n" << ctx.Log();
        auto *k = static_cast<sloIR_CONSTANT *>(result.node);
        ASSERT_EQ(sloIR_OBJECT_GetType(&k->exprBase.base), slvIR_CONSTANT);
        ASSERT_EQ(k->valueCount, 1u);
        EXPECT_EQ(k->values[0], c.length) << c.primitive;
        EXPECT_EQ(k->exprBase.dataType->elementType, slvTYPE_INT);
        EXPECT_EQ(_GetInputArraySizeByPrimitiveType(static_cast<uint32_t>(c.primitive)), c.length);
    }
}

TEST(LengthMethod, GeometryInputWithoutPrimitive) {
    ExprContext ctx(kGeometry);
    ASSERT_TRUE(ctx.ok());
    ASSERT_NE(Declare(ctx.get(), {"gin", T_VEC4, slvSTORAGE_VARYING_IN, {-1}, {}}), nullptr);
    ctx.Parse(Body("gin.length()", "#version 320 es\n"));
    EXPECT_NE(Errors(ctx.Log()).find(
                  "error : For inputs declared without an array size,a layout must be declared "
                  "before any use of the method length or other any array use that requires the "
                  "array size to be known.\n"),
              std::string::npos)
        << ctx.Log();
}

TEST(Names, TypeAndOperatorTexts) {
    EXPECT_STREQ(_GetTypeName(T_UINT), "unsigned int");
    EXPECT_STREQ(_GetTypeName(T_VEC3), "vec3");
    EXPECT_STREQ(_GetTypeName(T_MAT4X2), "mat4x2");
    EXPECT_STREQ(_GetTypeName(T_SAMPLER2DSHADOW), "sampler2DShadow");
    EXPECT_STREQ(_GetTypeName(T_IMAGECUBEARRAY), "imageCubeArray");
    EXPECT_STREQ(_GetTypeName(T_ATOMIC_UINT), "atomic_uint");
    EXPECT_STREQ(_GetTypeName(T_STRUCT), "struct");
    EXPECT_STREQ(_GetTypeName(T_VOID), "void");
    for (uint32_t token : {265u, 273u, 292u, 298u, 386u, 388u, 390u, 391u, 409u})
        EXPECT_STREQ(_GetTypeName(token), "invalid") << token;
    EXPECT_STREQ(_GetBinaryOperatorName(T_LEFT_ASSIGN), "<<=");
    EXPECT_STREQ(_GetBinaryOperatorName('!'), "invalid");
}

} // namespace

namespace {

size_t Count(const std::vector<std::string> &lines, const std::string &text) {
    size_t n = 0;
    for (const std::string &line : lines)
        n += line.find(text) != std::string::npos;
    return n;
}

// With GL_EXT_shader_implicit_conversions an int operand meeting a float is
// made an explicit float constructor call; without it the mismatch is
// reported.
TEST(ConversionWrapping, ImplicitConversionsBecomeConstructorCalls) {
    const char *body = "precision highp float;\n"
                       "void main() {\n"
                       "  float f = 1.0;\n"
                       "  int i = 2;\n"
                       "  f = i;\n"
                       "  f += i;\n"
                       "  f = f * i;\n"
                       "}\n";
    {
        ParseContext ctx(kFragment);
        ASSERT_TRUE(ctx.ok());
        std::vector<std::string> d = ActionDump(
            ctx, std::string(
                     "#version 310 es\n#extension GL_EXT_shader_implicit_conversions : require\n") +
                     body);
        EXPECT_EQ(Errors(ctx.Log()), "");
        // One conversion per statement, each a float constructor of the int.
        EXPECT_EQ(Count(d, "<FUNC_CALL_HEADER type=\"construct_float\""), 3u) << ctx.Log();
        EXPECT_EQ(Count(d, "<BINARY_EXPR type=\"=\""), 2u);
        EXPECT_EQ(Count(d, "<BINARY_EXPR type=\"+=\""), 1u);
        EXPECT_EQ(Count(d, "<BINARY_EXPR type=\"*\""), 1u);
    }
    {
        ParseContext ctx(kFragment);
        ASSERT_TRUE(ctx.ok());
        std::vector<std::string> d = ActionDump(ctx, std::string("#version 310 es\n") + body);
        EXPECT_EQ(Count(d, "<FUNC_CALL_HEADER type=\"construct_float\""), 0u);
        std::string errors = Errors(ctx.Log());
        // The first at the current position, the others at the right operand.
        EXPECT_NE(errors.find(" : error : require a matching typed expression\n"),
                  std::string::npos)
            << errors;
        EXPECT_NE(errors.find("(7:0) : error : require a scalar float expression\n"),
                  std::string::npos)
            << errors;
        EXPECT_NE(errors.find("(8:0) : error : require a float or vec or mat expression\n"),
                  std::string::npos)
            << errors;
    }
}

// A constant operand converted implicitly folds: no call node is left.
TEST(ConversionWrapping, ConstantOperandFolds) {
    ParseContext ctx(kFragment);
    ASSERT_TRUE(ctx.ok());
    std::vector<std::string> d =
        ActionDump(ctx, "#version 310 es\n#extension GL_EXT_shader_implicit_conversions : require\n"
                        "precision highp float;\nvoid main() { float f = 1.0; f = f + 2; }\n");
    EXPECT_EQ(Errors(ctx.Log()), "");
    EXPECT_EQ(Count(d, "<FUNC_CALL_HEADER type=\"construct_float\""), 1u);
    // The addition keeps its variable operand: one binary node.
    EXPECT_EQ(Count(d, "<BINARY_EXPR type=\"+\""), 1u);
}

// length() of an array without size outside geometry shaders is a call of
// the built-in that reads it at run time, with the default precision of int.
TEST(LengthMethod, UnsizedArrayBecomesARuntimeCall) {
    ExprContext ctx(kFragment);
    ASSERT_TRUE(ctx.ok());
    ASSERT_NE(Declare(ctx.get(), {"ua", T_FLOAT, slvSTORAGE_NONE, {-1}, {}}), nullptr);
    std::vector<std::string> d = ActionDump(ctx, Body("ua.length()", "#version 310 es\n"));
    EXPECT_EQ(Errors(ctx.Log()), "");
    EXPECT_EQ(Count(d, "<FUNC_CALL_HEADER type=\"function_call\""), 1u) << ctx.Log();
    EXPECT_EQ(Count(d, "<ARRAY_LENGTH_METHOD line=\"2\" string=\"0\""), 1u);
    EXPECT_EQ(Count(d, "length()=\"-1\" />"), 1u);
}

} // namespace

namespace {

// Seeded random expressions over declared variables of every shape: the
// actions never crash, leak or read out of bounds (run under ASan), and the
// parse ends with success or the compile-error status.
TEST(AccessAndAssignFuzz, RandomExpressionsOverDeclaredVariables) {
    static const char *const kWords[] = {
        "v",        "w",  "m",   "a", "aa", "fa", "cv", "cf",  "uf", "s",  "fo",   "iv",
        "i",        "f",  "u",   "[", "]",  "[",  "]",  ".",   "x",  "xy", "zw",   "xx",
        "length()", "++", "--",  "=", "+=", "*=", "%=", "<<=", "&=", "0",  "1",    "3",
        "-1",       "7",  "1.0", "(", ")",  "+",  "*",  ",",   "?",  ":",  "true", "2u",
    };
    const size_t n = sizeof(kWords) / sizeof(kWords[0]);
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int iteration = 0; iteration < 200; ++iteration) {
        std::string expression;
        const size_t length = 1 + next() % 10;
        for (size_t k = 0; k < length; ++k) {
            expression += kWords[next() % n];
            expression += ' ';
        }
        ExprContext ctx;
        ASSERT_TRUE(ctx.ok());
        qxeSTATUS status = ctx.Parse(Body(expression.c_str(), iteration % 2 ? k300 : k100));
        EXPECT_TRUE(status == 0 || status == slvSTATUS_COMPILE_ERROR)
            << expression << " " << status;
    }
}

} // namespace
