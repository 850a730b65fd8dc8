// Type specifiers, qualifier sets applied to declarations, layout statements,
// function headers, parameters and definitions, driven through real shader
// text: message tables and saved symbol dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kal_testctl.h"
#include "parse_fixture.h"
#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"
#include "qx_glsl_parse_types.h"
#include "qx_glsl_parser_actions.h"
#include "qx_glsl_scope.h"
#include "tsc_caps.h"
#include "../golden.h"
#include "../log_lines.h"

#ifndef DECLARATIONS_GOLDEN_DIR
#error "DECLARATIONS_GOLDEN_DIR must name the golden folder"
#endif

namespace {

// These are passed as the kind argument of ParseContext, beside kVertex and kFragment, which come
// from the included headers.
constexpr uint32_t kCompute = 3, kTessControl = 9, kGeometry = 11;

// Errors of a log other than the "not supported yet" of constructs whose
// actions other parts of the front end build (variable declarations).
std::string Errors(const std::string &log) {
    // Works on whole lines and ends every kept line with a newline, so the result is either empty
    // or newline-terminated. The line walk in TypeMessages.Table depends on that.
    std::string out;
    // A plain substring test drops the line. A new diagnostic that contained "not supported yet"
    // would therefore vanish from every table row as well.
    for (const std::string &line : LogLines(log))
        if (line.find("not supported yet") == std::string::npos)
            out += line + "\n";
    return out;
}

// One table row: a complete shader, the stage and API it is parsed for, and the only diagnostic it
// may produce. A source should break a single rule, because the test rejects any second, different
// error.
struct MessageCase {
    uint32_t kind;
    // kApiES2 goes with all the ES rows, up to "310 es", and kApiGL with the desktop ones. The
    // #version line inside the source then selects the language version.
    uint32_t api;
    // A #version line has to be the very first characters and end in a newline, since the test
    // looks for it at position 0 and inserts text after its line end.
    const char *source;
    const char *message; // "" when the shader's declarations pass these checks
};

// Expected texts are compared byte for byte, spelling and spacing included, so they must change
// together with the string that the parser emits.
constexpr const char *kOrder = "In ES30 or earlier version, when multiple qualifications are "
                               "present, they must follow a strit order.";
// Shared by an ES 3.00 row and a "#version 400" desktop row, which shows that desktop GLSL follows
// the same strict order here.
constexpr const char *kFlatFirst =
    "in ES30 or earlier version, flat/smooth should be followed by centroid or in or out.";
// The function name is part of the text, so rows that use it must call their function f. They put
// void first in the list and then last, and both orders must give this message.
constexpr const char *kVoidParameter = "function \"f\" has a void parameter and other parameter.";

// Rows are independent because each one is parsed in its own context, so the same names can be
// reused and the order of rows has no effect. Many come in pairs, where one source is refused and
// a near twin is accepted. For example, "in const float x" fails without a version line and passes
// under "310 es", which pins the rule to the version and not to the syntax.
const MessageCase kMessages[] = {
    // Main road: an empty main compiles in every language.
    {kVertex, kApiES2, "void main() {}\n", ""},
    {kFragment, kApiES2, "#version 300 es\nvoid main() {}\n", ""},
    {kVertex, kApiGL, "#version 330\nvoid main() {}\n", ""},
    {kVertex, kApiES2, "int main() {}\n", "The return type of the function 'main' must be 'void'"},
    {kVertex, kApiES2, "void main(int a) {}\n", "The function 'main' must have no parameters"},
    // Function headers and parameters.
    {kVertex, kApiES2, "const float f() {}\nvoid main() {}\n",
     "'no qualifiers allowed for function return"},
    {kVertex, kApiES2, "void f(void, int a) {}\nvoid main() {}\n", kVoidParameter},
    {kVertex, kApiES2, "void f(int a, void) {}\nvoid main() {}\n", kVoidParameter},
    {kVertex, kApiES2, "void f(void) {}\nvoid f2(float) {}\nvoid main() { }\n", ""},
    {kVertex, kApiES2, "void f(const in float x, inout vec2 y, out int z) {}\nvoid main() {}\n",
     ""},
    {kVertex, kApiES2, "void f(in const float x) {}\nvoid main() {}\n",
     "const-qualifier must appear first."},
    {kVertex, kApiES2, "#version 310 es\nvoid f(in const float x) {}\nvoid main() {}\n", ""},
    {kVertex, kApiES2, "void f(highp in float x) {}\nvoid main() {}\n",
     "parameter-qualifier must appear before precision-qualifier."},
    {kVertex, kApiES2, "void f(in out float x) {}\nvoid main() {}\n",
     "storage qualifier is set multiple times"},
    {kVertex, kApiES2, "void f(highp mediump float x) {}\nvoid main() {}\n",
     "precision qualifier is set multiple times"},
    // Qualifier order: strict before ES 3.10 (desktop included), free on ES 3.10.
    {kFragment, kApiES2, "#version 300 es\nhighp flat in vec4 v;\n", kOrder},
    {kFragment, kApiES2, "#version 300 es\nflat highp in vec4 v;\n", kFlatFirst},
    {kFragment, kApiES2, "#version 300 es\ncentroid vec4 v;\n", "qualifier order is not met"},
    {kFragment, kApiGL, "#version 400\nflat highp in vec4 v;\n", kFlatFirst},
    {kFragment, kApiES2, "#version 310 es\nhighp flat in vec4 v;\n", ""},
    {kFragment, kApiES2, "#version 310 es\nflat highp in vec4 v;\n", ""},
    {kFragment, kApiES2, "#version 310 es\nflat centroid in highp vec4 v;\n", ""},
    // Repetition.
    {kVertex, kApiES2, "highp highp float x;\n", "precision qualifier is set multiple times"},
    {kVertex, kApiES2, "const const float x = 1.0;\n", "storage qualifier is set multiple times"},
    {kVertex, kApiES2, "#version 300 es\ninvariant invariant out vec4 v;\n",
     "variance qualifier is set multiple times"},
    // Checks of a finished set and of its application to the type.
    {kVertex, kApiES2, "invariant uniform vec4 u;\n",
     "Only variables output from a shader and es20 fragment shader input can be candidates for "
     "invariance"},
    {kVertex, kApiES2, "#version 300 es\ninvariant out vec4 v;\n", ""},
    {kFragment, kApiES2, "#version 300 es\nlayout(location = 0) in vec4 a;\n",
     "fragment shader input cannot have layout qualifiers"},
    {kVertex, kApiES2, "#version 300 es\nlayout(location = 0) out vec4 b;\n",
     "vertex shader output cannot have layout qualifiers"},
    {kFragment, kApiES2, "#version 300 es\nlayout(location = 0) out vec4 b;\n", ""},
    {kFragment, kApiES2,
     "#version 300 es\nlayout(location = 0) out vec4 b;\nlayout(location = 0) out vec4 c;\n",
     "# of fragment shader outputs beyond limit"},
    {kFragment, kApiES2, "#version 300 es\nlayout(location = 1, location = 2) out vec4 b;\n",
     "Layout location already specified"},
    {kVertex, kApiES2, "#version 300 es\nlayout(std140) in vec4 a;\n",
     "layout id's other than 'location' are not applicable  to storage qualifier 'in' or 'out'"},
    {kVertex, kApiES2, "#version 300 es\nlayout(location = 2) uniform vec4 u;\n",
     "location id not applicable for uniform variable"},
    {kVertex, kApiES2, "#version 310 es\nlayout(location = 2) uniform vec4 u;\n", ""},
    {kVertex, kApiES2, "#version 310 es\nlayout(row_major) uniform mat4 u;\n",
     "layout id's other than location, binding or offset are not applicable  to default block "
     "uniform"},
    {kVertex, kApiES2, "#version 310 es\nuniform atomic_uint c;\n",
     "The binding parameter of atomic counter is not optional."},
    {kVertex, kApiES2, "#version 310 es\nlayout(binding = 0) uniform mediump atomic_uint c;\n",
     "atomic counter can't have non-highp precision."},
    {kVertex, kApiES2,
     "#version 310 es\nlayout(binding = 0, location = 1) uniform atomic_uint c;\n",
     "atomic counter can't have location layout."},
    {kVertex, kApiES2, "#version 310 es\nlayout(binding = 0) uniform highp atomic_uint c;\n", ""},
    {kVertex, kApiES2, "#version 300 es\nout bool b;\n",
     "the 'out' qualifier can't be used with boolean type."},
    {kVertex, kApiES2, "#version 300 es\nvoid main() { uniform float u; }\n",
     "the 'uniform' qualifier can be used to declare global variables only"},
    {kVertex, kApiES2, "attribute ivec2 a;\n",
     "the 'attribute' qualifier can be used only with the data types: 'float', 'vec2', 'vec3', "
     "'vec4', 'mat2', "
     "'mat3', and 'mat4'"},
    {kVertex, kApiES2, "varying bvec2 v;\n",
     "the 'varying' qualifier can be used only with the data types: 'float', 'vec2', 'vec3', "
     "'vec4', 'mat2', "
     "'mat3', and 'mat4', or arrays of these"},
    {kFragment, kApiES2, "#version 300 es\nflat out vec4 c;\n",
     "fragment shader output cannot have interpolation qualifiers"},
    {kVertex, kApiES2, "#version 300 es\nflat in vec4 a;\n",
     "vertex shader input cannot have interpolation qualifiers"},
    {kVertex, kApiES2, "#version 310 es\nshared float s;\n",
     "'shared' storage qualifer allowed for compute shader only."},
    {kFragment, kApiGL, "#version 330\nlayout(index = 1) out vec4 c;\n",
     "If index is specified, location must also be specified."},
    {kFragment, kApiGL, "#version 330\nlowp bool b;\n",
     "Precision qualifiers cannot be applied to boolean variables"},
    // Structs and fields.
    {kVertex, kApiES2, "struct S { float a; vec2 b[2]; } s;\n", ""},
    {kVertex, kApiES2, "struct S { struct T { float a; } t; };\n",
     "Embedded structure definitions are not supported"},
    {kVertex, kApiES2, "#version 310 es\nstruct S { atomic_uint c; };\n",
     "atomic_uint field 'c' can not be contained in struct"},
    {kVertex, kApiES2, "struct S { void v; };\n", "'v' can not use the void type"},
    {kVertex, kApiES2, "#version 310 es\nstruct S { float a[2][3]; };\n", ""},
    {kVertex, kApiES2, "#version 310 es\nstruct S { float a[][3]; };\n",
     " Can't declare array \"a\" without size"},
    {kVertex, kApiES2, "struct S { float a; };\nstruct S { int b; };\n",
     " Struct \"S\" is redeclared."},
    {kVertex, kApiES2,
     "struct S { float a; };\nvoid main() { struct S { int b; }; S s; s.b = 1; }\n", ""},
    {kVertex, kApiES2, "struct S { invariant float a; };\n", "syntax error at 'invariant'"},
    // Arrays of arrays: ES 3.10 only.
    {kVertex, kApiES2, "#version 300 es\nfloat a[2][3];\n",
     " This GLSL version can't support arrays of arrays."},
    {kVertex, kApiES2, "#version 300 es\nvoid f(float p[2][3]) {}\n",
     " This GLSL version can't support arrays of arrays."},
    {kVertex, kApiES2, "#version 310 es\nvoid f(float p[2][3]) {}\nvoid main() {}\n", ""},
    {kVertex, kApiES2, "#version 310 es\nvoid main() { float a[2][3], b[4][2]; }\n", ""},
    {kVertex, kApiES2, "void f(float p[2]) {}\nvoid main() {}\n", ""},
    {kVertex, kApiES2, "void f(float p[0]) {}\nvoid main() {}\n",
     "the array length must be greater than zero"},
    // Invariant and precise redeclarations, type-only declarations.
    {kVertex, kApiES2, "invariant gl_Position;\nvoid main() {}\n", ""},
    {kVertex, kApiES2, "void main() { invariant gl_Position; }\n",
     "'invariant 'gl_Position' declaration' : only allowed at global scope"},
    {kVertex, kApiES2, "invariant undeclaredName;\n", "Identifier 'undeclaredName' not found"},
    {kVertex, kApiES2, "#version 310 es\nlayout(binding = 0) uniform atomic_uint;\n", ""},
    // Locations, bindings and offsets above INT32_MAX are refused, not wrapped.
    {kVertex, kApiES2, "#version 310 es\nlayout(binding = 0xFFFFFFFF) uniform sampler2D s;\n",
     "layout id 'binding' value 4294967295 is out of range"},
    {kVertex, kApiES2, "#version 300 es\nlayout(location = 4294967295u) in vec4 a;\n",
     "layout id 'location' value 4294967295 is out of range"},
    {kVertex, kApiES2,
     "#version 310 es\nlayout(binding = 0, offset = 2147483648u) uniform atomic_uint c;\n",
     "layout id 'offset' value 2147483648 is out of range"},
    {kVertex, kApiES2, "#version 310 es\nlayout(binding = 3) uniform sampler2D s;\n", ""},
    // Layout statements.
    {kVertex, kApiES2, "#version 310 es\nflat;\n", "It must be a layout qualifier."},
    {kVertex, kApiES2, "#version 310 es\nlayout(std430) uniform;\n",
     "memory layout qualifier id std430 is not allowed for uniform block"},
    {kVertex, kApiES2, "#version 310 es\nlayout(std430) buffer;\n", ""},
    {kVertex, kApiES2, "#version 310 es\nlayout(location = 1) uniform;\n",
     "location id is not applicable to uniform block default layout"},
    {kVertex, kApiES2, "#version 300 es\nlayout(std140, row_major) uniform;\n", ""},
    {kFragment, kApiES2, "#version 300 es\nlayout(early_fragment_tests) in;\n",
     "input default layout qualifiers are not allowed for language version 300"},
    {kFragment, kApiES2, "#version 310 es\nlayout(early_fragment_tests) in;\n", ""},
    {kFragment, kApiES2, "#version 310 es\nlayout(local_size_x = 8) in;\n",
     "work group size layout qualifier id is applicable to compute shader only "},
    {kCompute, kApiES2,
     "#version 310 es\nlayout(local_size_x = 8) in;\nlayout(local_size_x = 4) in;\n",
     "different layout qualifiers are specified for compute shader inputs"},
    {kCompute, kApiES2,
     "#version 310 es\nlayout(local_size_x = 8) in;\nlayout(local_size_x = 8) in;\n", ""},
    {kCompute, kApiES2, "#version 310 es\nlayout(std140) in;\n",
     "some layout qualifier ids are not applicable to compute shader inputs"},
    {kFragment, kApiES2, "#version 310 es\nlayout(binding = 1) out;\n",
     "binding is not applicable to output default layout"},
    {kFragment, kApiES2, "#version 310 es\nlayout(std140) out;\n",
     "memory and/or matrix layout qualifier id is not applicable to outputs"},
    {kTessControl, kApiES2, "#version 310 es\nlayout(vertices = 0) out;\n",
     "invalid vertex count number"},
    {kTessControl, kApiES2,
     "#version 310 es\nlayout(vertices = 3) out;\nlayout(vertices = 4) out;\n",
     "vertices number is different from the previous one."},
    {kVertex, kApiES2, "#version 310 es\nlayout(vertices = 3) out;\n",
     "layout qualifier \"vertices\" is only allowed for tessellation control shaders."},
    {kGeometry, kApiES2, "#version 310 es\nlayout(points, lines) in;\n",
     "Layout primitive already specified"},
    {kGeometry, kApiES2, "#version 310 es\nlayout(triangles) in;\nlayout(lines) in;\n",
     "all geometry shader input layout declarations in a program must declare the same layout."},
    {kGeometry, kApiES2,
     "#version 310 es\nlayout(line_strip, max_vertices = 4) out;\nlayout(max_vertices = 5) out;\n",
     "all geometry shader output vertex count declarations in a program must declare the same "
     "count."},
    {kGeometry, kApiES2, "#version 310 es\nlayout(line_strip) in;\n",
     "some layout qualifiers are only allowed for outputs of geometry shaders."},
    {kFragment, kApiES2, "#version 310 es\nlayout(points) in;\n",
     "some layout qualifiers is only allowed for geometry shaders."},
};

// The back end's default language limits, as the library's initialisation
// installs them.
void InitCaps() {
    // The limits are written into the object that qxGetGLSLCaps returns, not into a ParseContext,
    // so the call needs no context and comes before the first one is made.
    qxInitGLSLCaps(qxGetGLSLCaps());
}

// Checks in both directions. The expected message must be in the log, and no error line may say
// anything else, so a row fails both when a check goes silent and when a new check also fires on
// its source.
TEST(TypeMessages, Table) {
    // Once is enough for the whole table, as the limits do not belong to the contexts created in
    // the loop.
    InitCaps();
    for (const MessageCase &c : kMessages) {
        // A new context per row keeps symbols, default layouts and log text from reaching the next
        // row. Without it the second row that declares S or f would report a redeclaration.
        ParseContext ctx(c.kind, c.api);
        ASSERT_TRUE(ctx.ok());
        // ES fragment shaders get a default float precision after the version
        // line, so that only the rules under test speak.
        std::string source = c.source;
        // rfind with position 0 is a "starts with" test. The precision line goes right after the
        // first newline, so "#version 300 es\nvoid main() {}\n" becomes "#version 300
        // es\nprecision mediump float;\nvoid main() {}\n". It can't go in front, because #version
        // has to come first. The shift of later lines by one is harmless, as the comparison leaves
        // the line number out.
        if (c.kind == kFragment && c.api == kApiES2 && source.rfind("#version", 0) == 0)
            source.insert(source.find('\n') + 1, "precision mediump float;\n");
        // The returned status is not used. Some rows stop at a syntax error and others run to the
        // end with semantic errors, so the log alone decides.
        ctx.Parse(source);
        // Variable declarations leave "not supported yet" lines in the log. Once they are filtered
        // out, a row such as "highp flat in vec4 v;" on ES 3.10 can count as accepted.
        const std::string errors = Errors(ctx.Log());
        // An empty message marks a row that must be accepted, so here the filtered log has to be
        // empty as a whole. Searching for an empty string would succeed on any log.
        if (*c.message == '\0') {
            EXPECT_EQ(errors, "") << c.source;
        } else {
            // The match is anchored at both ends, by the ": error : " prefix and by the newline.
            // The row must therefore give the full message text, including any leading or trailing
            // space, and a longer message that merely contains it does not pass.
            EXPECT_NE(errors.find(std::string(": error : ") + c.message + "\n"), std::string::npos)
                << c.source << "\n"
                << ctx.Log();
            // Nothing else is reported (a message repeats only where the source
            // breaks the rule more than once).
            size_t at = 0;
            // Walks the errors line by line. It ends because Errors closes every line with a
            // newline: find always succeeds and at finally equals the size. With an unterminated
            // last line, end would be npos, end + 1 would wrap to 0 and the loop would start
            // again.
            while (at < errors.size()) {
                size_t end = errors.find('\n', at);
                // Here containment is enough, since the full text was matched above. It allows the
                // same message on several lines, such as one per offending qualifier.
                EXPECT_NE(errors.substr(at, end - at).find(c.message), std::string::npos)
                    << c.source << "\n"
                    << errors;
                at = end + 1;
            }
        }
    }
}

// ---- Saved symbol dumps ---------------------------------------------------------------

void ExpectGolden(const std::string &name, const std::string &text) {
    // The folder comes from the build through the macro checked at the top, so the tests do not
    // depend on the working directory.
    ExpectGoldenFile(DECLARATIONS_GOLDEN_DIR, name, text);
}

// Parses the source and returns the dump of its global name space and of
// every space below it.
std::string GlobalSpaceDump(uint32_t kind, uint32_t api, const std::string &source,
                            std::string *log) {
    // Parsing and dumping are kept apart: the source is parsed, the log is copied out, and only
    // then is printing captured around the dump. The returned text thus holds the dump and nothing
    // printed during the parse.
    InitCaps();
    ParseContext ctx(kind, api);
    // EXPECT and not ASSERT, because ASSERT macros return without a value and can't be used in a
    // function that returns a string.
    EXPECT_TRUE(ctx.ok());
    ctx.Parse(source);
    *log = ctx.Log();
    // Capture begins only now, after the parse, and the buffer is cleared as well so that text
    // captured by an earlier test can't end up in this dump.
    kal_testctl_capture_print(1);
    kal_testctl_clear_printed();
    // Set after the parse, so that it affects the dump call below and has no part in how the
    // source was parsed.
    ctx->dumpFlags = slvDUMP_IR;
    slsNAME_SPACE_Dump(ctx.get(), ctx->globalSpace);
    // The caller owns the returned buffer and frees it below. It may be null, which has to become
    // an empty string, because building a std::string from a null pointer is undefined.
    char *text = kal_testctl_printed_text();
    std::string s = text ? text : "";
    free(text);
    // Capture is a process-wide switch of the test control layer, not part of ctx, so it is turned
    // off again for the tests that follow.
    kal_testctl_capture_print(0);
    // Addresses differ from run to run, so they are masked to keep the text comparable with a
    // saved file.
    return MaskAddresses(s);
}

TEST(FunctionDump, ParametersTakeTheirQualifiersAndDefaultPrecision) {
    // const in becomes a const in parameter, an unqualified parameter is in
    // with the default precision, an unnamed one has the empty name, and a
    // void parameter list declares no parameter.
    std::string log;
    // The four parameters of f cover one case each: const in, inout with an explicit precision, no
    // qualifier at all, and out with a precision but no name. The function g covers the void list.
    std::string dump =
        GlobalSpaceDump(kVertex, kApiES2,
                        "float f(const in float a, inout highp vec2 b, int c, out lowp ivec3) {}\n"
                        "void g(void) {}\n"
                        "void main() {}\n",
                        &log);
    // The raw log is compared, without the Errors filter. That works because the source declares
    // functions only, and no variable that would add a "not supported yet" line.
    EXPECT_EQ(log, "");
    ExpectGolden("function_dump.txt", dump);
}

// Dimensions belong to the single declarator while the precision belongs to the whole field
// declaration: a is 2 by 3, b has no dimension and c has 4 elements, yet b and c share mediump.
TEST(StructDump, FieldsTakeTheirDimensionsAndPrecision) {
    std::string log;
    // The version line is needed for a[2][3], as arrays of arrays are refused under ES 3.00. No
    // variable of type S is declared, so the log can be required to be empty.
    std::string dump = GlobalSpaceDump(kVertex, kApiES2,
                                       "#version 310 es\n"
                                       "struct S { highp float a[2][3]; mediump vec2 b, c[4]; };\n"
                                       "void main() {}\n",
                                       &log);
    EXPECT_EQ(log, "");
    ExpectGolden("struct_dump.txt", dump);
}

// Parses one definition of f and follows the links it leaves behind: from the name space to the
// name, from the name to its body, from the body back to the name, and from the IR root to the
// body.
TEST(FunctionDump, DefinitionAfterPrototypeSharesItsDeclaration) {
    ParseContext ctx(kVertex, kApiES2);
    ASSERT_TRUE(ctx.ok());
    ctx.Parse("void f(float x) {}\nvoid main() {}\n");
    EXPECT_EQ(ctx.Log(), "");
    slsNAME *f = nullptr;
    const char *symbol = nullptr;
    // The search key is the pooled copy of "f" from this same context, not the literal, so the
    // string is interned before the lookup.
    ASSERT_EQ(sloCOMPILER_AllocatePoolString(ctx.get(), "f", &symbol), 0);
    ASSERT_EQ(slsNAME_SPACE_Search(ctx.get(), ctx->globalSpace, symbol, nullptr, nullptr, 0, 0, &f),
              0);
    // Fatal on purpose, as the checks below read through f. The body pointer gets the same
    // treatment before it is followed.
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->u.funcInfo.funcFlags & slvFUNC_FLAG_DEFINED);
    ASSERT_NE(f->u.funcInfo.funcBody, nullptr);
    // Name and body refer to each other. Code that replaces one of them has to update both sides.
    EXPECT_EQ(f->u.funcInfo.funcBody->funcName, f);
    // The body reached the IR root and the scope is back at the global space.
    EXPECT_EQ(ctx->currentSpace, ctx->globalSpace);
    // The root's member list links nodes that are embedded in the IR objects, so the body is
    // recognised by the address of its own base.node. The loop has no early exit; the "found ||"
    // keeps an earlier hit from being overwritten by later members.
    bool found = false;
    slmLIST_FOR_EACH(&ctx->rootSet->members, link) found =
        found || link == &f->u.funcInfo.funcBody->base.node;
    EXPECT_TRUE(found);
}

// The two headers differ only in the parameter name, so they have the same signature. The exact
// wording is left open, and only some error is required. The second check matters as much:
// refusing the body must still leave its scope, or later declarations would land in the wrong name
// space.
TEST(FunctionDump, RedefinitionIsRefused) {
    ParseContext ctx(kVertex, kApiES2);
    ASSERT_TRUE(ctx.ok());
    ctx.Parse("void f(float x) {}\nvoid f(float y) {}\nvoid main() {}\n");
    EXPECT_NE(ctx.Log().find("error"), std::string::npos) << ctx.Log();
    EXPECT_EQ(ctx->currentSpace, ctx->globalSpace);
}

// ---- Subroutine types, driven directly ------------------------------------------------

class Subroutines : public ::testing::Test {
  protected:
    // Builds the symbols by hand, without parsing: two functions flagged as subroutine types, one
    // ordinary function and one variable. These are the three cases the list actions tell apart,
    // namely accepted, skipped silently and reported. A fatal failure here keeps the test body
    // from running.
    void SetUp() override {
        ASSERT_TRUE(ctx_.ok());
        colorType_ = Function("colorType", true);
        otherType_ = Function("otherType", true);
        plain_ = Function("plain", false);
        // The pointer is not kept, because the tests reach this symbol only by its name "v".
        slsNAME *variable = nullptr;
        ASSERT_EQ(sloCOMPILER_CreateName(ctx_.get(), 1, 0, slvNAME_VARIABLE, Type(T_FLOAT),
                                         Intern("v"), 0, 1, &variable),
                  0);
    }
    // Returns the context's pooled copy of the text. Like the other helpers it uses EXPECT, since
    // a function that returns a value can't use ASSERT, so after a failure the caller gets null.
    const char *Intern(const char *text) {
        const char *s = nullptr;
        EXPECT_EQ(sloCOMPILER_AllocatePoolString(ctx_.get(), text, &s), 0);
        return s;
    }
    slsDATA_TYPE *Type(uint32_t token) {
        slsDATA_TYPE *t = nullptr;
        EXPECT_EQ(sloCOMPILER_CreateDataType(ctx_.get(), token, nullptr, &t), 0);
        return t;
    }
    // The flag is the only difference between a subroutine type and an ordinary function here.
    // Both return vec4 and are created in the same way, so a different result in a test can only
    // come from the flag.
    slsNAME *Function(const char *name, bool subroutineType) {
        slsNAME *f = nullptr;
        EXPECT_EQ(sloCOMPILER_CreateName(ctx_.get(), 1, 0, slvNAME_FUNCTION, Type(T_VEC4),
                                         Intern(name), 0, 1, &f),
                  0);
        // The EXPECT above does not stop on failure, so f may still be null at this point.
        if (f && subroutineType)
            f->u.funcInfo.funcFlags |= slvFUNC_FLAG_SUBROUTINE_TYPE;
        return f;
    }
    slsTOKEN_VALUE Ident(const char *text) {
        slsTOKEN_VALUE v{};
        v.lineNo = 7;
        v.token = T_IDENTIFIER;
        v.u.identifier = Intern(text);
        return v;
    }
    // A null head counts as an empty list, which lets the tests count a function that has no
    // bindings without a check of their own.
    static size_t Count(const slsLIST_NODE *head) {
        size_t n = 0;
        if (head)
            slmLIST_FOR_EACH(head, link) n++;
        return n;
    }

    // No source is ever parsed in this context, so its log holds only what the directly called
    // actions report. Each test gets a new fixture object and with it a new context.
    ParseContext ctx_{kVertex, kApiGL};
    slsNAME *colorType_ = nullptr;
    slsNAME *otherType_ = nullptr;
    slsNAME *plain_ = nullptr;
};

TEST_F(Subroutines, ListsNameSubroutineTypesOnly) {
    // The output value starts zeroed, so a non-null node afterwards must have been set by the
    // call.
    slsTOKEN_VALUE list{}, ident = Ident("colorType");
    slParseSubRoutineTypeList(ctx_.get(), &list, &ident);
    ASSERT_NE(list.node, nullptr);
    // An ordinary function names no subroutine type and is not an error.
    slsTOKEN_VALUE none{}, plain = Ident("plain");
    slParseSubRoutineTypeList(ctx_.get(), &none, &plain);
    EXPECT_EQ(none.node, nullptr);
    EXPECT_EQ(ctx_.Log(), "");
    // A variable is.
    slsTOKEN_VALUE bad{}, variable = Ident("v");
    // The log was empty just before this call, so the exact comparison below also shows that a
    // single message was added.
    slParseSubRoutineTypeList(ctx_.get(), &bad, &variable);
    EXPECT_EQ(bad.node, nullptr);
    EXPECT_EQ(ctx_.Log(), "(7:0) : error : invalid to calling hidden function: 'v'\n");
}

TEST_F(Subroutines, OneListResolvesToOneAliasRootAndBindsBothWays) {
    // Builds the list colorType, otherType, colorType in three steps and then binds a function to
    // it, checking the alias links first and the binding counts afterwards.
    slsTOKEN_VALUE list{}, a = Ident("colorType"), b = Ident("otherType");
    slParseSubRoutineTypeList(ctx_.get(), &list, &a);
    slsTOKEN_VALUE list2 = list;
    slParseSubRoutineTypeList2(ctx_.get(), &list2, &list, &b);
    // The node is unchanged after the append, so the list grows in place and the earlier token
    // value still refers to it.
    ASSERT_EQ(list2.node, list.node);
    // The first type named becomes the root for those that follow, so otherType leads to colorType
    // and not the other way round.
    EXPECT_EQ(slsNAME_FindAliasRootName(otherType_), colorType_);
    // Naming a type twice makes no self link: the root lookup still ends.
    slsTOKEN_VALUE list3 = list2;
    slParseSubRoutineTypeList2(ctx_.get(), &list3, &list2, &a);
    // A root is marked by a null aliasRoot, and looking up the root of a root gives the name
    // itself.
    EXPECT_EQ(colorType_->aliasRoot, nullptr);
    EXPECT_EQ(slsNAME_FindAliasRootName(colorType_), colorType_);

    // An ordinary function, without the subroutine type flag. It plays the part of an
    // implementation being bound to the types in the list.
    slsNAME *red = Function("red", false);
    slsTOKEN_VALUE bound{}, redValue{};
    redValue.node = red;
    slParseFuncBindDefFuncToSubroutineType(ctx_.get(), &bound, &list3, &redValue);
    // Repeated names are not merged. The list holds colorType, otherType, colorType, so red gets 3
    // entries. In the other direction colorType lists red twice and otherType once, and 2 + 1
    // gives the same 3.
    EXPECT_EQ(Count(red->u.funcInfo.subroutineTypes), 3u);
    EXPECT_EQ(Count(colorType_->u.funcInfo.subroutineFunctions), 2u);
    EXPECT_EQ(Count(otherType_->u.funcInfo.subroutineFunctions), 1u);
}

TEST_F(Subroutines, UniformTypeIsAUintBoundToItsSubroutineType) {
    slsTOKEN_VALUE uniform{}, result{}, typeName = Ident("colorType");
    // Assembles by hand the value of a lone uniform qualifier. The storage class and the flag that
    // marks storage as present are separate members, so both are filled in.
    uniform.token = T_UNIFORM;
    uniform.storage = slvSTORAGE_UNIFORM;
    uniform.qualifierFlags = slvQUALIFIER_STORAGE;
    createSubroutineUniformDataType(ctx_.get(), &result, &uniform, &typeName);
    const slsDATA_TYPE *type = static_cast<const slsDATA_TYPE *>(result.node);
    // Fatal, because the next checks read through the pointer. The log is printed to show why no
    // type was made.
    ASSERT_NE(type, nullptr) << ctx_.Log();
    // The variable itself is a plain uint; which subroutine type it belongs to is kept beside it,
    // in subroutineType.
    EXPECT_EQ(type->elementType, slvTYPE_UINT);
    EXPECT_EQ(type->qualifier, slvSTORAGE_UNIFORM);
    EXPECT_EQ(type->subroutineType, colorType_);
    // Outside the global space too (subroutine uniforms skip that rule).
    slsNAME_SPACE *inner = nullptr;
    // Compare the table row with "uniform float u" inside main, which is refused as a global-only
    // qualifier. A subroutine uniform must still get its type here.
    ASSERT_EQ(sloCOMPILER_CreateNameSpace(ctx_.get(), nullptr, slvNAME_SPACE_UNNAMED, &inner), 0);
    createSubroutineUniformDataType(ctx_.get(), &result, &uniform, &typeName);
    EXPECT_NE(result.node, nullptr);
    // An ordinary function gives no type and no message.
    slsTOKEN_VALUE plain = Ident("plain");
    // result still holds the type from the call before, so the null check below shows that the
    // action clears its output when it finds no subroutine type.
    createSubroutineUniformDataType(ctx_.get(), &result, &uniform, &plain);
    EXPECT_EQ(result.node, nullptr);
    EXPECT_EQ(ctx_.Log(), "");
}

// ---- Compound-assignment operands, driven directly -------------------------------------

TEST(AssignOperands, VectorsTakeScalarsOrTheirOwnShape) {
    struct Case {
        uint32_t left;
        int32_t leftArray;
        uint32_t right;
        int32_t rightArray;
        const char *log; // "" when accepted
    };
    // The shape rule applies only when the left side is a vector: vec3 with vec2 is refused, while
    // mat3 with vec2 and float with vec4 pass this check. Matching includes the element type, so
    // ivec3 does not fit vec3 despite its equal size. Arrays and samplers are refused on either
    // side as not arithmetic, and there the message points at the offending operand.
    const Case cases[] = {
        {T_VEC3, 0, T_FLOAT, 0, ""},
        {T_VEC3, 0, T_VEC3, 0, ""},
        {T_MAT3, 0, T_VEC2, 0, ""},
        {T_FLOAT, 0, T_VEC4, 0, ""},
        {T_VEC3, 0, T_VEC2, 0,
         "(2:0) : error : require a scalar or a matching vector typed expression\n"},
        {T_VEC3, 0, T_IVEC3, 0,
         "(2:0) : error : require a scalar or a matching vector typed expression\n"},
        {T_VEC3, 0, T_MAT3, 0,
         "(2:0) : error : require a scalar or a matching vector typed expression\n"},
        {T_FLOAT, 2, T_FLOAT, 0, "(1:0) : error : arithmetic operand required\n"},
        {T_FLOAT, 0, T_FLOAT, 2, "(2:0) : error : arithmetic operand required\n"},
        {T_SAMPLER2D, 0, T_FLOAT, 0, "(1:0) : error : arithmetic operand required\n"},
    };
    for (const Case &c : cases) {
        // A context per case, so that the log can be compared as a whole.
        ParseContext one(kVertex, kApiES2);
        ASSERT_TRUE(one.ok());
        // Makes a constant node of the wanted type and line. No value is ever stored in it,
        // because the check under test looks at types and positions only.
        auto make = [&](uint32_t token, int32_t arrayLength, uint32_t line) {
            slsDATA_TYPE *type = nullptr;
            EXPECT_EQ(sloCOMPILER_CreateDataType(one.get(), token, nullptr, &type), 0);
            // The element type is created first and then wrapped, with type overwritten by the
            // array type. A length of 0 leaves the plain type.
            if (arrayLength) {
                EXPECT_EQ(sloCOMPILER_CreateArrayDataType(one.get(), type, arrayLength, &type), 0);
            }
            sloIR_CONSTANT *k = nullptr;
            EXPECT_EQ(sloIR_CONSTANT_Construct(one.get(), line, 0, type, &k), 0);
            return &k->exprBase.base;
        };
        // C++ does not fix the order in which the two make calls run. That does no harm, because
        // each node gets its line from its own argument and not from a counter.
        const int32_t status = _CheckAssignImplicitOperability(
            one.get(), make(c.left, c.leftArray, 1), make(c.right, c.rightArray, 2));
        // The status and the log must agree: a compile error exactly when a message is expected,
        // otherwise 0.
        EXPECT_EQ(status, *c.log ? slvSTATUS_COMPILE_ERROR : 0) << c.left << " " << c.right;
        EXPECT_EQ(one.Log(), c.log) << c.left << " " << c.right;
    }
}

// ---- Seeded random declarations: never a crash, the scope stack always balanced ---------

TEST(DeclarationFuzz, RandomQualifiedDeclarationsLeaveTheScopesBalanced) {
    // Declarations assembled from random qualifiers, types, struct bodies,
    // dimensions and function headers, now and then with a stray word.
    InitCaps();
    // The picks below use the literal sizes 19, 11, 5, 8 and 4 of these arrays. An entry added
    // without raising the matching number would never be chosen, and one removed without lowering
    // it would cause a read past the end.
    const char *const qualifiers[] = {"layout(location = 1)",
                                      "layout(binding = 0)",
                                      "layout(std140, row_major)",
                                      "layout(offset = 4)",
                                      "layout(location = 0xFFFFFFFF)",
                                      "const",
                                      "in",
                                      "out",
                                      "uniform",
                                      "buffer",
                                      "flat",
                                      "centroid",
                                      "highp",
                                      "lowp",
                                      "invariant",
                                      "precise",
                                      "shared",
                                      "varying",
                                      "attribute"};
    // "S" refers to the struct put at the head of every source. The entry with struct T can be
    // drawn twice in one source, which makes a redeclaration; that is a semantic error and is
    // welcome here.
    const char *const types[] = {"float",
                                 "vec4",
                                 "int",
                                 "bool",
                                 "atomic_uint",
                                 "sampler2D",
                                 "void",
                                 "mat3",
                                 "struct { float a; int b[2]; }",
                                 "struct T { vec2 c[2][3]; }",
                                 "S"};
    // Used for variables and for parameters alike. Besides the plain forms it holds a missing
    // size, a zero size and an array of arrays, which ES 3.10 accepts and ES 3.00 refuses.
    const char *const tails[] = {"", "[2]", "[2][3]", "[]", "[0]"};
    const char *const stray[] = {"(", ")", "{", "}", ",", "=", "[", "1"};
    // The position matters: index 3 is the desktop entry, and the choice of API below tests for
    // exactly that number.
    const char *const versions[] = {"", "#version 300 es\n", "#version 310 es\n", "#version 330\n"};
    // The seed is fixed, so a run can be repeated and a failing source comes back in the same
    // round.
    std::mt19937 random(20261214u);
    int parsed = 0;
    for (int i = 0; i < 300; i++) {
        // Drawn before the context is made, because the API has to suit the version line: index 3
        // goes with kApiGL and the others with kApiES2.
        const uint32_t version = random() % 4;
        ParseContext ctx(random() % 2 ? kVertex : kFragment, version == 3 ? kApiGL : kApiES2);
        ASSERT_TRUE(ctx.ok());
        std::string source = std::string(versions[version]) + "struct S { float s; };\n";
        // Gives 1 to 4 declarations, as the remainder is 0 to 3.
        const int declarations = 1 + static_cast<int>(random() % 4);
        for (int d = 0; d < declarations; d++) {
            // Draws 0 to 3 qualifiers independently of each other, so repeated, contradictory and
            // misordered sets all occur.
            for (uint32_t q = random() % 4; q > 0; q--)
                source += std::string(qualifiers[random() % 19]) + " ";
            source += std::string(types[random() % 11]) + " ";
            // About one declaration in twenty gets a stray word after its type. The rate is kept
            // low because a syntax error ends the parse, and with it the use of that source for
            // the scope check.
            if (random() % 20 == 0)
                source += std::string(stray[random() % 8]) + " ";
            // About a third are function definitions with one parameter and the rest are
            // variables. The index d keeps the names apart within a source. Typical results are
            // "highp vec4 f0(float p[2]) {}" and "uniform sampler2D v1;".
            if (random() % 3 == 0) {
                source += "f" + std::to_string(d) + "(" + types[random() % 11] + " p" +
                          tails[random() % 5] + ") {}\n";
            } else {
                source += "v" + std::to_string(d) + tails[random() % 5] + ";\n";
            }
        }
        source += "void main() {}\n";
        // A syntax error ends the parse where it stands; every parse that
        // reaches the end (semantic errors included) is back at global scope.
        if (ctx.Parse(source) == 0) {
            // Counts the sources on which the scope check really ran. The log is not looked at, so
            // semantic errors are fine as long as the scopes that were opened are closed again.
            parsed++;
            EXPECT_EQ(ctx->currentSpace, ctx->globalSpace) << source;
        }
    }
    // Keeps the test from passing with nothing checked: if nearly all of the 300 sources stopped
    // at a syntax error, the comparison above would hardly ever run.
    EXPECT_GT(parsed, 100); // the generator mostly writes whole declarations
}

} // namespace
