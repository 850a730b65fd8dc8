// Declaration and statement actions: every message of variable declarators,
// precision statements, scopes, selections, switches, loops and jumps, the
// IR shapes they build, atomic-counter offsets and the precision rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../parser/parse_fixture.h"
#include "qx_glsl_atomic_offsets.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_decl.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"
#include "tsc_option.h"
#include "../log_lines.h"

namespace {

// Parses small shaders and compares their diagnostics, names and statement trees with what is
// expected, and calls some declaration helpers directly where source text would be awkward.
// Diagnostics reduces a log to its messages for the tables, GlobalName finds a declared name, and
// MainBody with Members opens up the body of main. The contexts are separate, but the limits and
// optimizer options are reached through accessor functions outside them. Tests therefore set the
// limits before parsing and put the options back afterwards.
constexpr uint32_t kTessEval = 10, kGeometry = 11;

// The diagnostics of a log (each "error : ..." or "warning : ..." text
// without its position).
std::vector<std::string> Diagnostics(const std::string &log) {
    // Keeps the log's order and cuts each line at its severity word, so the position in front does
    // not matter. Lines without such a word are dropped, including the continuation of a longer
    // message.
    std::vector<std::string> out;
    for (const std::string &line : LogLines(log)) {
        // Looks for an error first and for a warning just when none is found, so a line yields at
        // most one entry.
        size_t p = line.find("error : ");
        if (p == std::string::npos)
            p = line.find("warning : ");
        if (p != std::string::npos)
            out.push_back(line.substr(p));
    }
    return out;
}

// One shader and its verdict. The diagnostic is compared in full, severity included, so the same
// problem can be an error in one row and a warning in another.
struct MessageCase {
    uint32_t kind;
    const char *source;
    const char *diagnostic; // the one expected diagnostic; "" when accepted
};

// Joined to the shader text by literal concatenation. The default float precision keeps the
// missing-precision message out of fragment rows that test something else.
#define ES300F "#version 300 es\nprecision mediump float;\n"
#define ES310F "#version 310 es\nprecision mediump float;\n"

// Rows without a #version line run in the compiler's default language. The texts must match
// exactly, double spaces and spelling included. Several rows come in pairs around one rule:
// float[2] a[3] is refused on ES 3.00 and accepted on ES 3.10, and a missing float precision is a
// warning by default but an error on ES 3.00. For locations, a[2] at 0 takes 0 and 1, so b at 2
// fits while b at 1 collides.
const MessageCase kMessages[] = {
    // Array lengths.
    {kVertex, "float a[0];", "error : the array length must be greater than zero"},
    {kVertex, "float a[-1];", "error : the array length must be greater than zero"},
    {kVertex, "float a[2.0];", "error : require an integral constant expression"},
    {kVertex, "float a[true];", ""},
    {kVertex, "uniform int u; void main() { float a[u]; }",
     "error : require a constant expression"},
    {kVertex, "#version 300 es\nfloat a[];",
     "error : unspecified array size in variable declaration"},
    {kVertex, "#version 300 es\nfloat[2] a[3];", "error : cannot declare array of array: 'a'"},
    {kVertex, "#version 310 es\nfloat[2] a[3];", ""},
    {kVertex, "#version 300 es\nfloat b, a[2] = 1.0;",
     "error : require a matching typed expression"},
    {kVertex, "attribute float a[2];",
     "error : cannot declare the array: 'a' with the 'attribute' qualifier"},
    {kVertex, "#version 300 es\nin float v[2];",
     "error : vertex shader input 'v' cannot be arrays"},
    {kTessEval, "#version 320 es\nout float v[];", "error : \"v\" can't be unsized array."},
    // Opaque types and qualifiers.
    {kFragment, ES300F "uniform lowp sampler2D s;", ""},
    {kFragment, ES300F "sampler2D s;",
     "error : Sampler/Image can't be declared without uniform qualifier for global declaration"},
    {kFragment, ES300F "in lowp sampler2D s;",
     "error : Sampler/Image can't be declared without uniform qualifier for global declaration"},
    {kVertex, "const int k;", "error : require the initializer for the 'const' variable: 'k'"},
    {kVertex, "uniform int u; void main() { const int k = u; }",
     "error : require a constant expression"},
    {kVertex, "uniform float u; float g = u;",
     "error : In declarations of global variables with no storage qualifier or with a const "
     "qualifier, any "
     "initializer must be a constant expression"},
    {kVertex, "uniform float u; void main() { float g = u; }", ""},
    {kVertex, "#version 310 es\nlayout(binding = 1) uniform float f;",
     "error : binding qualifier should not be used by 'f'"},
    // Precision.
    {kFragment, "#version 300 es\nfloat f;",
     "error : missing precision for floating point type for variable: 'f'"},
    {kFragment, "float f;",
     "warning : missing precision for floating point type for variable: 'f'"},
    {kFragment, "#version 300 es\nprecision mediump sampler2D;\nuniform sampler2D s;", ""},
    {kFragment, "#version 300 es\nprecision highp float;\nfloat f;", ""},
    // Images.
    {kFragment, ES310F "layout(rgba32f) uniform highp image2D i;",
     "error : Except for image variables qualified with the format qualifiers r32f, r32i, and "
     "r32ui, image "
     "variables must specify either memory qualifier readonly or the memory qualifier writeonly."},
    {kFragment, ES310F "layout(r32f) uniform highp image2D i;", ""},
    {kFragment, ES310F "layout(rgba8i) readonly uniform highp image2D i;",
     "error : Image type mismatch image format."},
    {kFragment, ES310F "readonly uniform highp image2D i;",
     "error : Any image variable must specify a format layout qualifier"},
    // Stage inputs and outputs.
    {kVertex, "#version 300 es\nin mat2 m;", ""},
    {kFragment, ES300F "in int i;",
     "error : integer typed input 'i' has to have flat interpolation qualifier"},
    {kFragment, ES300F "flat in int i;", ""},
    {kFragment, ES300F "in uvec2 u;",
     "error : integer typed input 'u' has to have flat interpolation qualifier"},
    {kFragment, ES300F "out mat2 m;", "error : fragment output 'm' has wrong data type."},
    // Explicit locations of array declarators: the declaration's own booking and the
    // declarator's do not collide; other declarations do.
    {kFragment, ES300F "layout(location = 0) out vec4 a[2];", ""},
    {kFragment, ES300F "layout(location = 0) out vec4 a[2];\nlayout(location = 2) out vec4 b;", ""},
    {kFragment, ES300F "layout(location = 1) out vec4 b;\nlayout(location = 0) out vec4 a[2];",
     "error : # of fragment shader outputs beyond limit"},
    {kFragment, ES300F "layout(location = 0) out vec4 a[40];",
     "error : # of fragment shader outputs beyond limit"},
    {kFragment, ES310F "layout(location = 0) uniform vec4 u[3];", ""},
    {kFragment, ES300F "uniform highp sampler3D s;", ""},
    {kFragment, ES300F "uniform sampler3D s;",
     "error : missing precision for sampler type for variable: 's'"},
    // Atomic counters.
    {kFragment, "#version 310 es\nlayout(binding = 0, offset = 2) uniform atomic_uint a;",
     "error : invalid offset."},
    {kFragment,
     "#version 310 es\nlayout(binding = 0, offset = 4) uniform atomic_uint a;\n"
     "layout(binding = 0, offset = 4) uniform atomic_uint b;",
     "error : overlaps offset."},
    // Selection and loops.
    {kVertex, "void main() { if (1) { } }", "error : require a scalar boolean expression"},
    {kVertex, "void main() { while (1.0) { } }", "error : require a scalar boolean expression"},
    {kVertex, "void main() { do { } while (2); }", "error : require a scalar boolean expression"},
    {kVertex, "void main() { for (int i = 0; i; i++) { } }",
     "error : require a scalar boolean expression"},
    {kVertex, "void main() { for (;;) { break; } }", ""},
    {kVertex, "void main() { for (int i = 0; i < 2; i++) { int i = 1; } }",
     "error : redefined identifier: 'i'"},
    {kVertex, "void main() { for (int i = 0; i < 2; i++) { } i = 1; }",
     "error : undefined identifier: 'i'"},
    {kVertex, "void main() { while (bool b = true) { b = false; } }", ""},
    {kVertex, "void main() { if (true) { int x; } else { int x; } }", ""},
    {kVertex, "void main() { { int x; } int x; }", ""},
    {kVertex, "void main() { discard; }",
     "error : 'discard' is only allowed within the fragment shaders"},
    {kFragment, "void main() { discard; }", ""},
    // Switch.
    {kVertex,
     "#version 300 es\nuniform int n; void main() { switch (n) { case 1: break; case 1: break; } }",
     "error : case value \"1\" already used"},
    {kVertex,
     "#version 300 es\nuniform int n; void main() { switch (n) { default: break; case 2: break; "
     "default: break; } }",
     "error : default case already specified"},
    {kVertex,
     "#version 300 es\nuniform int n; void main() { int m; switch (n) { m = 1; case 1: break; } }",
     "error : No statements are allowed in a switch statement before the first case statement."},
    {kVertex,
     "#version 300 es\nuniform int n; void main() { int m; switch (n) { case 1: m = 2; case 2: } }",
     "error : There must be some statements  in a switch statement after the last case/default "
     "statement."},
    {kVertex, "#version 300 es\nvoid main() { switch (1.0) { case 1: break; } }",
     "error : require a scalar integer expression"},
    {kVertex,
     "#version 300 es\nuniform int n; void main() { switch (n) { case 1: break; case 1.0: break; } "
     "}",
     "error : require a scalar integer constant expression"},
    {kVertex,
     "#version 300 es\nuniform int n; void main() { switch (n) { case 1: break; case n: break; } }",
     "error : require a constant expression"},
    {kVertex, "#version 300 es\nuniform int n; void main() { switch (n) { } }", ""},
    {kVertex,
     "#version 300 es\nuniform int n; void main() { switch (n) { case 1: case 3: break; } }", ""},
};

// The limits behind gl_MaxAtomicCounterBufferSize and the uniform locations,
// as a client would set them.
void SetAtomicCounterBufferSize() {
    // 32 bytes hold eight counters of four bytes, a size small enough for the offset tests to
    // exceed with a few declarations. The limits must be in place before Parse runs.
    qxGetGLSLCaps()->limits[qxGLSL_MAX_ATOMIC_COUNTER_BUFFER_SIZE] = 32;
    qxGetGLSLCaps()->limits[qxGLSL_MAX_UNIFORM_LOCATIONS] = 1024;
}

TEST(DeclarationMessages, Table) {
    // The rows with atomic counters and explicit uniform locations depend on these limits.
    SetAtomicCounterBufferSize();
    for (const MessageCase &c : kMessages) {
        // A new context for each row, since names and log lines of one shader would disturb the
        // next.
        ParseContext ctx(c.kind);
        ASSERT_TRUE(ctx.ok());
        // Parse returns 0 for the faulty shaders too. Semantic errors are reported in the log, so
        // the status alone does not say whether a shader was accepted.
        EXPECT_EQ(ctx.Parse(c.source), 0) << c.source << "\n" << ctx.Log();
        std::vector<std::string> diagnostics = Diagnostics(ctx.Log());
        if (*c.diagnostic == '\0') {
            EXPECT_TRUE(diagnostics.empty()) << c.source << "\n" << ctx.Log();
        } else {
            // Exactly one message is allowed: a mistake must not set off follow-up errors. A wrong
            // count ends the test at that row, since diagnostics[0] might not exist.
            ASSERT_EQ(diagnostics.size(), 1u) << c.source << "\n" << ctx.Log();
            EXPECT_EQ(diagnostics[0], c.diagnostic) << c.source;
        }
    }
}

// Rules that differ on desktop: uniforms may have initialisers, a global may be initialised from a
// uniform, vertex inputs may be arrays, and a float needs no precision. The attribute row is
// reported as 'in', and a case label 1u does not match an int selector.
const MessageCase kDesktopMessages[] = {
    {kGeometry, "#version 150\nlayout(triangles) in;\nin vec4 v[];", ""},
    {kFragment, "#version 330\nuniform float u = 2.0;", ""},
    {kFragment, "#version 330\nuniform float u; float g = u;", ""},
    {kVertex, "#version 330\nin vec4 v[2];", ""},
    {kVertex, "#version 130\nattribute vec4 v[2];",
     "error : cannot declare the array: 'v' with the 'in' qualifier"},
    {kVertex, "#version 330\nfloat[2] a[3];", "error : cannot declare array of array: 'a'"},
    {kFragment,
     "#version 330\nuniform int n; void main() { int r; switch (n) { case 1u: r = 1; } }",
     "error : require a matching typed expression"},
    {kFragment, "#version 330\nfloat f;", ""},
};

TEST(DeclarationMessages, DesktopTable) {
    for (const MessageCase &c : kDesktopMessages) {
        // Passing kApiGL is what separates this loop from the ES table; the verdict is reached in
        // the same way.
        ParseContext ctx(c.kind, kApiGL);
        ASSERT_TRUE(ctx.ok());
        EXPECT_EQ(ctx.Parse(c.source), 0) << c.source << "\n" << ctx.Log();
        std::vector<std::string> diagnostics = Diagnostics(ctx.Log());
        if (*c.diagnostic == '\0') {
            EXPECT_TRUE(diagnostics.empty()) << c.source << "\n" << ctx.Log();
        } else {
            ASSERT_EQ(diagnostics.size(), 1u) << c.source << "\n" << ctx.Log();
            EXPECT_EQ(diagnostics[0], c.diagnostic) << c.source;
        }
    }
}

// A global name of a parsed shader.
slsNAME *GlobalName(ParseContext &ctx, const char *text) {
    const char *symbol = nullptr;
    // The search below is given the pool's string and not the caller's text, so the name goes
    // through the pool first.
    if (sloCOMPILER_AllocatePoolString(ctx.get(), text, &symbol) < 0)
        return nullptr;
    slsNAME *name = nullptr;
    // name stays null when nothing is found. Callers thus get null both for an unknown name and
    // for a failed string allocation.
    slsNAME_SPACE_Search(ctx.get(), ctx->globalSpace, symbol, nullptr, nullptr, 0, 0, &name);
    return name;
}

TEST(AtomicCounterOffsets, ConsecutiveCountersTakeFourBytesEach) {
    SetAtomicCounterBufferSize();
    ParseContext ctx(kFragment);
    // The offsets follow from the sizes: a takes 0 to 3, b 4 to 7, the two elements of c 8 to 15,
    // so d starts at 16. Binding 1 counts separately and puts e at 0.
    ASSERT_EQ(ctx.Parse("#version 310 es\n"
                        "layout(binding = 0) uniform atomic_uint a;\n"
                        "layout(binding = 0) uniform atomic_uint b;\n"
                        "layout(binding = 0) uniform atomic_uint c[2];\n"
                        "layout(binding = 0) uniform atomic_uint d;\n"
                        "layout(binding = 1) uniform atomic_uint e;\n"),
              0);
    EXPECT_TRUE(Diagnostics(ctx.Log()).empty()) << ctx.Log();
    const struct {
        const char *name;
        int32_t offset;
    } expected[] = {{"a", 0}, {"b", 4}, {"c", 8}, {"d", 16}, {"e", 0}};
    for (const auto &e : expected) {
        slsNAME *name = GlobalName(ctx, e.name);
        ASSERT_NE(name, nullptr) << e.name;
        // The computed offset is stored in the layout of the variable's type, where later stages
        // would find it as if it had been written.
        EXPECT_EQ(name->dataType->layout.offset, e.offset) << e.name;
    }
}

TEST(AtomicCounterOffsets, CountersBeyondTheBufferSizeAreReported) {
    SetAtomicCounterBufferSize();
    ParseContext ctx(kFragment);
    // a begins at 24 and its two counters end exactly at the limit of 32, which is allowed. The
    // next offset for b is then 32, with no room left.
    ASSERT_EQ(ctx.Parse("#version 310 es\n"
                        "layout(binding = 0, offset = 24) uniform atomic_uint a[2];\n"
                        "layout(binding = 0) uniform atomic_uint b;\n"),
              0);
    std::vector<std::string> d = Diagnostics(ctx.Log());
    // A single message shows that a itself was accepted and that b alone was refused.
    ASSERT_EQ(d.size(), 1u) << ctx.Log();
    EXPECT_EQ(
        d[0],
        "error : The offset of Atomic Counter Layout is larger than MaxAtomicCounterBufferSize.");
}

TEST(AtomicCounterOffsets, ExplicitOffsetMovesTheNextCounterAndGapsAreSkipped) {
    SetAtomicCounterBufferSize();
    ParseContext ctx(kFragment);
    // a occupies 8 to 11 and b 0 to 3. An explicit offset may go backwards, and it sets where the
    // next counter without an offset starts looking.
    ASSERT_EQ(ctx.Parse("#version 310 es\n"
                        "layout(binding = 0, offset = 8) uniform atomic_uint a;\n"
                        "layout(binding = 0, offset = 0) uniform atomic_uint b;\n"
                        "layout(binding = 0) uniform atomic_uint c;\n"),
              0);
    EXPECT_TRUE(Diagnostics(ctx.Log()).empty()) << ctx.Log();
    // After b at 0 the next offset is 4; c then lands in the gap before a.
    EXPECT_EQ(GlobalName(ctx, "c")->dataType->layout.offset, 4);
}

// A counter type of a binding, built as a declaration builds it.
slsDATA_TYPE *CounterType(ParseContext &ctx, int32_t binding) {
    slsDATA_TYPE *type = nullptr;
    if (sloCOMPILER_CreateDataType(ctx.get(), T_ATOMIC_UINT, nullptr, &type) < 0)
        return nullptr;
    // Fills in what a declaration such as "layout(binding = 0) uniform atomic_uint a" would
    // supply. The bit for a given offset is not set, so the update has to find an offset itself.
    type->qualifier = slvSTORAGE_UNIFORM;
    type->layout.binding = binding;
    return type;
}

slsTOKEN_VALUE Identifier(ParseContext &ctx, const char *text) {
    slsTOKEN_VALUE value{};
    // The line number is arbitrary; it gives messages about this token a position.
    value.lineNo = 3;
    value.token = T_IDENTIFIER;
    sloCOMPILER_AllocatePoolString(ctx.get(), text, &value.u.identifier);
    return value;
}

TEST(AtomicCounterOffsets, SearchForAFreeOffsetEndsAtTheTopOfTheRange) {
    // Nothing is parsed here. The binding's record is prepared by hand, because source text could
    // not reach these offsets under the configured buffer size.
    ParseContext ctx(kFragment);
    ASSERT_TRUE(ctx.ok());
    slsLAYOUT_OFFSET *record = nullptr;
    ASSERT_EQ(sloCOMPILER_ConstructLayoutOffset(ctx.get(), 0, &record), 0);
    bool used = false;
    // Occupies two counters from 0xfffffff8. Together they are 8 bytes and reach 2^32, the very
    // top of the unsigned range.
    ASSERT_EQ(sloCOMPILER_FindLayoutOffsetInBinding(ctx.get(), record, 0xfffffff8u, 2, true, &used),
              0);
    // Makes the search start on the occupied pair. Stepping by 4 goes from 0xfffffff8 to
    // 0xfffffffc and would then wrap to 0, which is free.
    record->nextOffset = 0xfffffff8u;
    slsDATA_TYPE *type = CounterType(ctx, 0);
    slsTOKEN_VALUE ident = Identifier(ctx, "a");
    // The search must end with an error at the top. Accepting the wrapped offset 0 would place the
    // counter at the start of the buffer.
    EXPECT_EQ(_ParseUpdateLayoutOffset(ctx.get(), &ident, type), slvSTATUS_COMPILE_ERROR);
    EXPECT_NE(ctx.Log().find(
                  "The offset of Atomic Counter Layout is larger than MaxAtomicCounterBufferSize."),
              std::string::npos)
        << ctx.Log();
}

TEST(AtomicCounterOffsets, NegativeOffsetsAndBindingsAreRefused) {
    // Run 0 has a good binding with the explicit offset -4; run 1 has the binding -1 and no
    // offset.
    for (int which = 0; which < 2; ++which) {
        ParseContext ctx(kFragment);
        ASSERT_TRUE(ctx.ok());
        slsDATA_TYPE *type = CounterType(ctx, which == 0 ? 0 : -1);
        if (which == 0) {
            // Without this bit the -4 would not count as written, and the update would pick an
            // offset of its own.
            type->layout.ids |= 0x4000000; // offset given
            type->layout.offset = -4;
        }
        slsTOKEN_VALUE ident = Identifier(ctx, "a");
        EXPECT_EQ(_ParseUpdateLayoutOffset(ctx.get(), &ident, type), slvSTATUS_COMPILE_ERROR)
            << which;
        // Both mistakes share one message, so a negative binding is reported as an invalid offset
        // too.
        EXPECT_NE(ctx.Log().find("error : invalid offset."), std::string::npos) << ctx.Log();
    }
}

TEST(PrecisionRules, BackEndDefaultNamesThePrecision) {
    // With this option set, the missing precision becomes a warning and a default is applied. The
    // same source is an error in the message table, where the option is 0.
    qxGetOptimizerOption()->fragmentFpPrecision = 2;
    ParseContext ctx(kFragment);
    ASSERT_EQ(ctx.Parse("#version 300 es\nfloat f;"), 0);
    std::vector<std::string> d = Diagnostics(ctx.Log());
    ASSERT_EQ(d.size(), 1u) << ctx.Log();
    // The diagnostic ends at the dash. The rest of the message is not part of that line, so it is
    // searched for in the complete log below.
    EXPECT_EQ(d[0], "warning : missing precision for floating point type for variable: 'f' -");
    EXPECT_NE(ctx.Log().find(" set to mediump as given by TC_OPTION -FRAGMENT_FP_PRECISION"),
              std::string::npos);
    // The default must reach the declared type and not just be announced in the warning.
    EXPECT_EQ(GlobalName(ctx, "f")->dataType->precision, slvPRECISION_MEDIUM);
    // Puts the option back to 0, because the message table expects the error for the same shader.
    qxGetOptimizerOption()->fragmentFpPrecision = 0;
}

TEST(PrecisionRules, Dual16LowersHighpTemporariesOfListedApplications) {
    qxGetOptimizerOption()->dual16 = 1;
    // Lowering needs a listed patchId and a plain variable. With id 8 a variable without storage
    // drops from high to medium, while a uniform keeps high; with id 9 the plain variable keeps it
    // too.
    const struct {
        uint32_t patchId;
        uint8_t storage;
        uint8_t expected;
    } cases[] = {
        {8, slvSTORAGE_NONE, slvPRECISION_MEDIUM},
        {8, slvSTORAGE_UNIFORM, slvPRECISION_HIGH},
        {9, slvSTORAGE_NONE, slvPRECISION_HIGH},
    };
    for (const auto &c : cases) {
        ParseContext ctx(kFragment);
        ASSERT_TRUE(ctx.ok());
        // Set by hand because no #version line is parsed in this test.
        sloCOMPILER_SetLanguageVersion(ctx.get(), 300, false);
        ctx->patchId = c.patchId;
        slsDATA_TYPE *type = nullptr;
        ASSERT_EQ(sloCOMPILER_CreateDataType(ctx.get(), T_VEC4, nullptr, &type), 0);
        type->precision = slvPRECISION_HIGH;
        type->qualifier = c.storage;
        slsTOKEN_VALUE ident = Identifier(ctx, "v");
        // Returns 0 whether or not the precision was lowered, so the change shows just in the
        // type.
        EXPECT_EQ(_CheckDataTypePrecision(ctx.get(), type, &ident), 0);
        // The storage is converted to int because a uint8_t would be printed as a character.
        EXPECT_EQ(type->precision, c.expected) << c.patchId << " " << int(c.storage);
    }
    // Switches the option off again so that later tests keep the highp they declare.
    qxGetOptimizerOption()->dual16 = 0;
}

TEST(Prototypes, SubroutinePrototypesAreMarkedAndPlainOnesAreNot) {
    ParseContext ctx(kVertex, kApiGL);
    // Op is a prototype without a body, while twice has a prototype and then a definition. Both
    // kinds pass through the prototype code, and one of them must receive the subroutine mark.
    ASSERT_EQ(ctx.Parse("#version 400\nsubroutine float Op(float x);\nfloat twice(float x);\n"
                        "float twice(float x) { return x * 2.0; }\nvoid main() { }"),
              0);
    EXPECT_TRUE(Diagnostics(ctx.Log()).empty()) << ctx.Log();
    slsNAME *op = GlobalName(ctx, "Op");
    ASSERT_NE(op, nullptr);
    EXPECT_NE(op->u.funcInfo.funcFlags & slvFUNC_FLAG_SUBROUTINE_TYPE, 0u);
    // A subroutine type has no body here, so it must not count as defined.
    EXPECT_EQ(op->u.funcInfo.funcFlags & slvFUNC_FLAG_DEFINED, 0u);
    slsNAME *twice = GlobalName(ctx, "twice");
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->u.funcInfo.funcFlags & slvFUNC_FLAG_SUBROUTINE_TYPE, 0u);
    // The prototypes' parameter spaces were closed again.
    EXPECT_EQ(ctx->currentSpace, ctx->globalSpace);
}

// A const int constant, as the length lists hold them.
sloIR_BASE *IntConstant(ParseContext &ctx, int32_t value) {
    slsTOKEN_VALUE token{};
    token.lineNo = 2;
    // Feeds the number through the parser's own action, so the node has the form the grammar would
    // have produced.
    token.u.intValue = value;
    slsTOKEN_VALUE result{};
    slParseIntConstant(ctx.get(), &result, &token);
    return static_cast<sloIR_BASE *>(result.node);
}

TEST(ArrayTypes, LengthListsBuildArraysOfArraysOutermostFirst) {
    ParseContext ctx(kVertex);
    ASSERT_TRUE(ctx.ok());
    sloCOMPILER_SetLanguageVersion(ctx.get(), 310, false);
    // The list as the grammar builds it: each new length is linked first, so
    // walking back from the head gives source order (float x[2][3]).
    slsLIST_NODE *list = nullptr;
    // The head is a bare list node allocated from the compiler. It must be initialised before the
    // first insertion, which links new nodes to it.
    ASSERT_EQ(sloCOMPILER_Allocate(ctx.get(), sizeof *list, reinterpret_cast<void **>(&list)), 0);
    slsLIST_Initialize(list);
    // After both insertions the list reads head, 3, 2. Walking backwards from the head gives 2 and
    // then 3, the order in float x[2][3].
    slsLIST_InsertFirst(list, &IntConstant(ctx, 2)->node);
    slsLIST_InsertFirst(list, &IntConstant(ctx, 3)->node);
    slsDATA_TYPE *base = nullptr;
    ASSERT_EQ(sloCOMPILER_CreateDataType(ctx.get(), T_FLOAT, nullptr, &base), 0);
    slsTOKEN_VALUE type{}, lengths{}, result{};
    type.node = base;
    lengths.node = list;
    slParseArrayListDataType(ctx.get(), &result, &type, &lengths);
    slsDATA_TYPE *array = static_cast<slsDATA_TYPE *>(result.node);
    ASSERT_NE(array, nullptr) << ctx.Log();
    // The count is the number of dimensions, and arrayLength repeats the outermost entry. For
    // x[2][3] that makes count 2, list 2 and 3, and arrayLength 2.
    ASSERT_EQ(array->arrayLengthCount, 2);
    EXPECT_EQ(array->arrayLengthList[0], 2);
    EXPECT_EQ(array->arrayLengthList[1], 3);
    EXPECT_EQ(array->arrayLength, 2);

    // Before ES 3.10 the same list is refused.
    sloCOMPILER_SetLanguageVersion(ctx.get(), 300, false);
    slParseArrayListDataType(ctx.get(), &result, &type, &lengths);
    // result still held the array from the first call, so the failing call must overwrite it with
    // null. Otherwise the caller would go on with an old type.
    EXPECT_EQ(result.node, nullptr);
    EXPECT_NE(ctx.Log().find("error :  This GLSL version can't support arrays of arrays.\n"),
              std::string::npos)
        << ctx.Log();
}

TEST(ArrayTypes, InitialiserFillsUnsizedDimensionsOrMismatches) {
    ParseContext ctx(kVertex);
    ASSERT_TRUE(ctx.ok());
    slsDATA_TYPE *base = nullptr;
    ASSERT_EQ(sloCOMPILER_CreateDataType(ctx.get(), T_FLOAT, nullptr, &base), 0);
    // Makes a two-dimensional array over the same base type; -1 stands for a dimension written
    // without a length.
    auto make = [&](int32_t outer, int32_t inner) {
        const int32_t lengths[2] = {outer, inner};
        slsDATA_TYPE *t = nullptr;
        sloCOMPILER_CreateArraysOfArraysDataType(ctx.get(), base, 2, lengths, 0, &t);
        return t;
    };
    slsDATA_TYPE *declared = make(-1, 3);
    // The open outer length is taken from the initialiser, 4, and the inner 3 matches. The
    // declared type is changed in place, so the caller keeps its pointer.
    EXPECT_EQ(_UpdateDataTypeForArraysOfArraysInitializer(ctx.get(), declared, make(4, 3)), 0)
        << ctx.Log();
    // The outer length is stored twice, in arrayLength and in the first list entry, and both
    // copies must be updated together.
    EXPECT_EQ(declared->arrayLength, 4);
    EXPECT_EQ(declared->arrayLengthList[0], 4);
    // The outer lengths agree but the inner ones are 3 and 4. Inner dimensions are therefore
    // compared too.
    EXPECT_EQ(_UpdateDataTypeForArraysOfArraysInitializer(ctx.get(), make(2, 3), make(2, 4)),
              slvSTATUS_COMPILE_ERROR);
    // An initialiser that lacks the outer length itself cannot supply one, so two open dimensions
    // are an error and not a match.
    EXPECT_EQ(_UpdateDataTypeForArraysOfArraysInitializer(ctx.get(), make(-1, 3), make(-1, 3)),
              slvSTATUS_COMPILE_ERROR);
    EXPECT_NE(ctx.Log().find("error : require a matching typed expression"), std::string::npos)
        << ctx.Log();
}

// The statements of main's body.
sloIR_SET *MainBody(ParseContext &ctx) {
    slsNAME *main = GlobalName(ctx, "main");
    // Null when main was not found. Members accepts that and returns an empty vector, so a missing
    // body fails at the size check of the test.
    return main ? main->u.funcInfo.funcBody : nullptr;
}

std::vector<sloIR_BASE *> Members(sloIR_SET *set) {
    std::vector<sloIR_BASE *> out;
    if (!set)
        return out;
    // The list is circular and ends when it comes back to the set's own head, so an empty set
    // yields nothing. The cast in the loop relies on the list node being the first member of a
    // statement.
    for (slsLIST_NODE *p = set->members.next; p != &set->members; p = p->next)
        out.push_back((sloIR_BASE *)p);
    return out;
}

TEST(StatementShapes, DeclarationsYieldTheirInitialisers) {
    ParseContext ctx(kVertex);
    ASSERT_EQ(ctx.Parse("void main() { int a = 1, b = 2; int c = 3; const int d = 4; int e; }"), 0);
    ASSERT_TRUE(Diagnostics(ctx.Log()).empty()) << ctx.Log();
    std::vector<sloIR_BASE *> body = Members(MainBody(ctx));
    // Four declarations follow in the source after counting "a, b" as one, but "int e" has no
    // initialiser and leaves no statement, so three remain.
    ASSERT_EQ(body.size(), 3u);
    // int a = 1, b = 2: a declSet of both assignments.
    ASSERT_EQ(sloIR_OBJECT_GetType(body[0]), slvIR_SET);
    // The set type separates a group of initialisers from a compound statement, which is a set as
    // well.
    EXPECT_EQ(((sloIR_SET *)body[0])->type, (uint32_t)slvSET_DECLARATION);
    std::vector<sloIR_BASE *> decl = Members((sloIR_SET *)body[0]);
    ASSERT_EQ(decl.size(), 2u);
    for (sloIR_BASE *member : decl) {
        ASSERT_EQ(sloIR_OBJECT_GetType(member), slvIR_BINARY_EXPR);
        // Each initialiser has become an assignment expression, the same form an ordinary
        // assignment takes.
        EXPECT_EQ(((sloIR_BINARY_EXPR *)member)->type, (uint32_t)slvBINARY_ASSIGN);
    }
    // int c = 3: the assignment itself.
    ASSERT_EQ(sloIR_OBJECT_GetType(body[1]), slvIR_BINARY_EXPR);
    // const int d = 4: the constant node, owned by d.
    ASSERT_EQ(sloIR_OBJECT_GetType(body[2]), slvIR_CONSTANT);
    // The link to a variable tells the constant of d apart from a loose literal.
    EXPECT_NE(((sloIR_CONSTANT *)body[2])->variable, nullptr);
}

TEST(StatementShapes, SwitchLabelsAreOrderedAndADefaultIsAppended) {
    ParseContext ctx(kVertex);
    ASSERT_EQ(
        ctx.Parse("#version 300 es\nuniform int n;\n"
                  "void main() { switch (n) { case 1: break; case 5: break; case 3: break; } }"),
        0);
    ASSERT_TRUE(Diagnostics(ctx.Log()).empty()) << ctx.Log();
    std::vector<sloIR_BASE *> body = Members(MainBody(ctx));
    ASSERT_EQ(body.size(), 1u);
    ASSERT_EQ(sloIR_OBJECT_GetType(body[0]), slvIR_SWITCH);
    sloIR_SWITCH *node = (sloIR_SWITCH *)body[0];
    std::vector<int> order;
    // The source order is 1, 5, 3, but the chain is expected as 5, 3, 1 with the default at its
    // end. Code that walks nextCase must not assume source order. The default has no value to read
    // and is recorded as -1.
    for (sloIR_LABEL *l = node->cases; l; l = l->nextCase)
        order.push_back(l->type == slvDEFAULT ? -1 : (int)l->caseValue->values[0]);
    EXPECT_EQ(order, (std::vector<int>{5, 3, 1, -1}));
    std::vector<sloIR_BASE *> members = Members((sloIR_SET *)node->switchBody);
    // Three labels and three breaks make six, and the default that the shader did not write is the
    // seventh. It stands last in the body too.
    ASSERT_EQ(members.size(), 7u);
    ASSERT_EQ(sloIR_OBJECT_GetType(members.back()), slvIR_LABEL);
    EXPECT_EQ(((sloIR_LABEL *)members.back())->type, (uint32_t)slvDEFAULT);
    // The switch scope is gone after the statement.
    EXPECT_EQ(sloCOMPILER_GetSwitchScope(ctx.get()), nullptr);
}

TEST(StatementShapes, LoopsAndSelectionsKeepTheirParts) {
    ParseContext ctx(kVertex);
    ASSERT_EQ(ctx.Parse("void main() { int s = 0;\n"
                        "for (int i = 0; i < 4; i++) { s = s + i; }\n"
                        "while (s > 0) s = s - 1;\n"
                        "do { s = 2; } while (s < 1);\n"
                        "if (s == 2) s = 3; else { s = 4; }\n"
                        "return; }"),
              0);
    ASSERT_TRUE(Diagnostics(ctx.Log()).empty()) << ctx.Log();
    std::vector<sloIR_BASE *> body = Members(MainBody(ctx));
    // In order: the initialiser of s, the for, the while, the do loop, the if and the return.
    ASSERT_EQ(body.size(), 6u);
    ASSERT_EQ(sloIR_OBJECT_GetType(body[1]), slvIR_ITERATION);
    sloIR_ITERATION *loop = (sloIR_ITERATION *)body[1];
    EXPECT_EQ(loop->type, (uint32_t)slvFOR);
    // A for loop has a name space of its own for i, and the initialiser "int i = 0" is kept in the
    // node. It does not appear among the statements of main.
    EXPECT_NE(loop->forSpace, nullptr);
    EXPECT_NE(loop->forInitStatement, nullptr);
    EXPECT_NE(loop->condExpr, nullptr);
    EXPECT_NE(loop->forRestExpr, nullptr);
    EXPECT_NE(loop->loopBody, nullptr);
    // All three loop kinds share one node structure and differ in the type field.
    EXPECT_EQ(((sloIR_ITERATION *)body[2])->type, (uint32_t)slvWHILE);
    EXPECT_EQ(((sloIR_ITERATION *)body[3])->type, (uint32_t)slvDO_WHILE);
    ASSERT_EQ(sloIR_OBJECT_GetType(body[4]), slvIR_SELECTION);
    sloIR_SELECTION *selection = (sloIR_SELECTION *)body[4];
    EXPECT_NE(selection->trueOperand, nullptr);
    // An else branch is present in the source, so the false operand must be set; the braces around
    // it make no difference here.
    EXPECT_NE(selection->falseOperand, nullptr);
    ASSERT_EQ(sloIR_OBJECT_GetType(body[5]), slvIR_JUMP);
    EXPECT_EQ(((sloIR_JUMP *)body[5])->type, (uint32_t)slvRETURN);
    // Every scope opened by the body was closed again.
    EXPECT_EQ(ctx->currentSpace, ctx->globalSpace);
}

TEST(StatementShapes, TraceLinesOfTheActions) {
    kal_testctl_reset();
    // Capturing has to begin before the context is used, because the trace is printed while the
    // parse runs.
    kal_testctl_capture_print(1);
    {
        ParseContext ctx(kFragment);
        // Turns on the parser trace for this context alone. It must be set before Parse.
        ctx->dumpFlags = slvDUMP_PARSER;
        ctx.Parse("void main() { { int x; } if (true) discard; }");
    }
    std::string all;
    for (size_t i = 0; i < kal_testctl_printed_count(); ++i) {
        // Called with no buffer, the function returns the length of the line. The second call then
        // copies it.
        int64_t n = kal_testctl_printed_line(i, nullptr, 0);
        // One extra character makes room for the terminating zero: an 18-character line such as
        // <SELECT_STATEMENT> needs 19. The resize below removes it again.
        std::string line(static_cast<size_t>(n) + 1, '\0');
        kal_testctl_printed_line(i, &line[0], line.size());
        line.resize(static_cast<size_t>(n));
        all += line + "\n";
    }
    // Ends capturing before the checks, so that later output goes its normal way.
    kal_testctl_capture_print(0);
    // Looks for each line anywhere in the output, so their order is not tested. A discard has no
    // return expression, which is why its trace shows 0x0.
    for (const char *expected :
         {"<COMPOUND_STATEMENT>", "<VARIABLE_DECL line=\"1\" string=\"0\" name=\"x\" />",
          "</COMPOUND_STATEMENT>", "<SELECT_STATEMENT>", "</SELECT_STATEMENT>",
          "<JUMP line=\"1\" string=\"0\" type=\"discard\" returnExpr=\"0x0\" />",
          "<COMPOUND_STATEMENT_NO_NEW_SCOPE>"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
}

} // namespace
