// Interface blocks driven step by step as the parser drives them: Begin
// after the block name, one Member per declarator (after the field
// declarator created the field name), End at the closing brace and one of
// the instance steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "qx_glsl_builtins.h"
#include "qx_glsl_default_layouts.h"
#include "qx_glsl_language.h"
#include "qx_glsl_parse_blocks.h"
#include "qx_glsl_qualifiers.h"
#include "tsc_caps.h"
#include "../log_lines.h"

namespace {

// Drives the interface block steps of the compiler directly, without parsing text. A test
// describes a block and its members as plain data; the fixture turns that into qualifiers, tokens
// and field names and calls Begin, Member, End and an instance step in the parser's order. Results
// are read from the log, from the returned block name and from the global name space. Begin opens
// a scope that the members are created in and End closes it, so most tests also check that the
// current space is back where it started.
struct MemberDecl {
    const char *name;
    uint32_t token;
    int32_t arrayLength = 0;
    uint8_t storage = slvSTORAGE_NONE;
    uint32_t ids = 0;
    uint8_t interpolation = slvINTERPOLATION_NONE;
    int32_t stream = -1; // -1: no stream identifier
};

// The tables fill this by position, so a field inserted or moved shifts the values behind it
// without a compile error where the types still fit. After the members, "slmLAYOUT_LOCATION, 0, 1"
// means ids, binding 0, location 1. The binding and location numbers are copied in any case; the
// bits in ids tell whether the qualifier was written.
struct BlockDecl {
    uint8_t storage;
    const char *name;
    std::vector<MemberDecl> members;
    uint32_t ids = 0;
    int32_t binding = 0;
    int32_t location = 0;
    int32_t stream = -1;
    uint8_t interpolation = slvINTERPOLATION_NONE;
};

struct Version {
    uint32_t number;
    bool desktop;
};
constexpr Version kES100v{100, false}, kES300v{300, false}, kES310v{310, false},
    kES320v{320, false}, kGL150v{150, true}, kGL430v{430, true};

struct Blocks : CoreCompiler {
    // A compiler set up as if the shader's #version line had been read. The base class starts with
    // fixed version and client arguments, and the language version is then replaced by the one the
    // test asks for.
    explicit Blocks(uint32_t stage = slmSHADER_VERTEX, Version v = kES310v)
        : CoreCompiler(kES300, stage, slmCLIENT_API_ES30) {
        qxInitGLSLCaps(qxGetGLSLCaps()); // storage bindings below 8
        sloCOMPILER_SetLanguageVersion(get(), v.number, v.desktop);
        record.shaderType = stage;
        slLayoutQualifierInitialize(&record.defaultUniformLayout);
        slLayoutQualifierInitialize(&record.defaultBufferLayout);
        slLayoutQualifierInitialize(&record.defaultInLayout.layout);
        slLayoutQualifierInitialize(&record.defaultOutLayout.layout);
        // Has to come after the initialize calls, which set up the same structs.
        // InstanceLessMembersBecomeGlobals expects exactly this value on a block and its members
        // that write no layout of their own.
        record.defaultUniformLayout.ids = record.defaultBufferLayout.ids = 0x90000;
        // The same number as the array length that ImplicitArrayLengths expects for a tessellation
        // evaluation input, so the two should be changed together.
        record.defaultOutLayout.layout.maxPatchVertices = 32;
        record.defaultInLayout.layout.maxPatchVertices = 32;
    }

    // Builds the token value of an identifier. The text goes through Intern, as do the field names
    // and the symbols that Global looks up, so the same spelling is prepared the same way
    // everywhere.
    slsTOKEN_VALUE Ident(const char *text, uint32_t line = 1) {
        slsTOKEN_VALUE v{};
        v.lineNo = line;
        v.token = T_IDENTIFIER;
        v.u.identifier = Intern(text);
        return v;
    }

    slsQUALIFIERS Qualifiers(const BlockDecl &b) {
        slsQUALIFIERS q;
        slQualifiersInitialize(&q, 1, 0);
        // The token stays T_UNIFORM for every kind of block, in and out blocks included; the
        // storage on the next line is what tells the kinds apart here.
        q.token = T_UNIFORM;
        q.storage = b.storage;
        q.flags = slmQUAL_STORAGE;
        q.interpolation = b.interpolation;
        if (b.interpolation)
            q.flags |= slmQUAL_INTERPOLATION;
        q.layout.ids = static_cast<int32_t>(b.ids);
        q.layout.binding = b.binding;
        q.layout.location = b.location;
        // Stream 0 is a valid stream, so absence is -1 and the test is >= 0. A stream has its own
        // bit in stageIds, not in ids.
        if (b.stream >= 0) {
            q.layout.stageIds |= static_cast<int32_t>(slmSTAGE_STREAM);
            q.layout.stream = b.stream;
        }
        // A block described with a binding or location number but without ids or a stream gets no
        // layout flag. For ids slmLAYOUT_LOCATION and location 3 the flags are storage and layout,
        // and interpolation is added only when the description has one.
        if (b.ids || b.stream >= 0)
            q.flags |= slmQUAL_LAYOUT;
        return q;
    }

    // A field name as the field declarator creates it: in the current space,
    // without type.
    slsNAME *Field(const char *name, uint32_t line) {
        // Stays null if the name cannot be created, and that null is passed on to the member step;
        // the status is not looked at.
        slsNAME *field = nullptr;
        sloCOMPILER_CreateName(get(), line, 0, slvNAME_FIELD, nullptr, Intern(name), 0, 1, &field);
        return field;
    }

    void Members(const BlockDecl &b) {
        uint32_t line = 2;
        for (const MemberDecl &m : b.members) {
            // A type is made for each member because the storage, interpolation and layout of that
            // member are written into it; a shared one would carry them over to the next.
            slsDATA_TYPE *type = Type(m.token);
            type->qualifier = m.storage;
            type->interpolation = m.interpolation;
            type->layout.ids = static_cast<int32_t>(m.ids);
            if (m.stream >= 0) {
                type->layout.stageIds |= static_cast<int32_t>(slmSTAGE_STREAM);
                type->layout.stream = m.stream;
            }
            // Field is evaluated as an argument, so the name exists in the current space before
            // the member step runs. The step must hand back the type it was given, and this also
            // holds for members of a block whose Begin was refused.
            EXPECT_EQ(
                slBlockDeclMember(get(), type, Field(m.name, line), m.arrayLength, 1, nullptr),
                type);
            ++line;
        }
    }

    // Begin, members and End; the block name or NULL.
    slsNAME *Declare(const BlockDecl &b) {
        // Begin and End get the same two objects by address, so whatever Begin writes into them
        // reaches End. Tests that need to act between the steps repeat this sequence by hand.
        slsQUALIFIERS q = Qualifiers(b);
        slsTOKEN_VALUE name = Ident(b.name);
        slBlockDeclBegin(get(), &q, &name);
        Members(b);
        return slBlockDeclEnd(get(), &q, &name);
    }

    // A whole block declaration: `B {...};`, `B {...} i;` or `B {...} i[n];`.
    slsNAME *DeclareWithInstance(const BlockDecl &b, const char *instance = nullptr,
                                 int length = 0) {
        // The result may be null after an error and still goes to the instance step. That step
        // must then declare nothing and add no message, since the tables compare the whole error
        // text.
        slsNAME *block = Declare(b);
        if (instance == nullptr) {
            slBlockInstance(get(), block, nullptr, nullptr, 1);
        } else {
            slsTOKEN_VALUE inst = Ident(instance, 9);
            // Length 0 means no brackets and becomes a null length expression; any other value
            // becomes an int constant, as for "B {...} i[4];". An instance with empty brackets
            // takes another route, slBlockImplicitArrayLength.
            sloIR_BASE *len =
                length ? reinterpret_cast<sloIR_BASE *>(Const(T_INT, {IW(length)})) : nullptr;
            slBlockInstance(get(), block, &inst, len, 1);
        }
        return block;
    }

    slsNAME *Global(const char *symbol) {
        // The status is ignored; a symbol that is not found shows up as this null.
        slsNAME *found = nullptr;
        slsNAME_SPACE_Search(get(), global, Intern(symbol), nullptr, nullptr, 0, 0, &found);
        return found;
    }

    // The built-in gl_PerVertex block of a stage: storage 21 (gl_in[32]) or
    // 22 (gl_out[32], or no instance), members gl_Position and gl_PointSize.
    slsNAME *BuiltInPerVertex(uint8_t storage, const char *instance) {
        slsNAME_SPACE *members = nullptr;
        slsNAME_SPACE_Construct(get(), nullptr, builtin, slvNAME_SPACE_BLOCK, &members);
        slsDATA_TYPE *position = Type(T_VEC4);
        slsDATA_TYPE *pointSize = Type(T_FLOAT);
        // Storage 21 gives the members qualifier 23, and otherwise they get 24, so input and
        // output members stay apart just as their blocks do.
        position->qualifier = pointSize->qualifier = storage == 21 ? 23 : 24;
        Name("gl_Position", slvNAME_FIELD, position, members, 1);
        Name("gl_PointSize", slvNAME_FIELD, pointSize, members, 1);
        slsDATA_TYPE *type = Type(T_IO_BLOCK, members);
        type->qualifier = storage;
        slsNAME *block = Name("gl_PerVertex", slvNAME_BLOCK, type, builtin, 1);
        if (instance != nullptr) {
            // The instance is an array of the block's type and points back to the block's name.
            // Declared instances carry the same link, which InstanceNameDeclaresOnlyTheInstance
            // checks.
            slsNAME *var = Name(instance, slvNAME_VARIABLE, Array(type, 32), builtin, 1);
            var->u.variableInfo.interfaceBlock = block;
        }
        return block;
    }
};

// Stricter than a plain search for "error : ": the word must start the line or follow " : ". In
// "(1:0) : error : x" it starts at 8 and the three characters before it, from 5, are " : ", so "x"
// is kept. In "(1:0) : fatal error : x" they are "al ", so the line is dropped.
std::string Errors(const std::string &log) {
    // Only the error texts, one a line (with or without a position).
    std::string out;
    for (const std::string &line : LogLines(log)) {
        const size_t p = line.find("error : ");
        if (p != std::string::npos && (p == 0 || line.compare(p - 3, 3, " : ") == 0))
            out += line.substr(p + 8) + "\n";
    }
    return out;
}

const BlockDecl kUniformU{slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4}}};

TEST(InterfaceBlockMessages, Table) {
    // The expected text is the whole error output in order, one message a line, so a missing,
    // extra or reordered message fails the row. Member braces are positional as well: {"a",
    // T_VEC4, 0, 0, slmLAYOUT_BINDING} is no array, no storage, then the layout bits. Bindings 8
    // and 7 of a storage block stand on either side of the limit. In the stream row the block is
    // on stream 1, so member a on stream 2 is reported and member b on stream 1 is not.
    const struct Row {
        const char *what;
        uint32_t stage;
        Version version;
        BlockDecl block;
        const char *expected;
    } rows[] = {
        {"out block in a fragment shader",
         slmSHADER_FRAGMENT,
         kES310v,
         {slvSTORAGE_OUT, "Block", {{"v", T_VEC4}}},
         "Interface block cannot be used in fragment Shader output.\n"},
        {"ES 1.00", slmSHADER_VERTEX, kES100v, kUniformU,
         "This GLSL version can't support interface block.\n"},
        {"in/out block without GL_EXT_shader_io_blocks",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_OUT, "Block", {{"v", T_VEC4}}},
         "Unrecognizable interface block qualifier - GL_EXT_shader_io_blocks may need to be "
         "enabled.\n"},
        {"location on a uniform block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4}}, slmLAYOUT_LOCATION, 0, 1},
         "location id not applicable for interface block\n"},
        {"location on a storage block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_STORAGE_BLOCK, "B", {{"a", T_VEC4}}, slmLAYOUT_LOCATION, 0, 1},
         "location id not applicable for interface block\n"},
        {"binding on an IO block",
         slmSHADER_VERTEX,
         kES320v,
         {slvSTORAGE_OUT, "Block", {{"v", T_VEC4}}, slmLAYOUT_BINDING, 1},
         "IO block can only accept location layout. \n"},
        {"std430 uniform block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4}}, slmLAYOUT_STD430},
         "memory layout qualifier id std430 is not allowed for uniform block\n"},
        {"storage binding at the limit",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_STORAGE_BLOCK, "B", {{"a", T_VEC4}}, slmLAYOUT_BINDING, 8},
         "buffer binding is too large\n"},
        {"storage binding below the limit",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_STORAGE_BLOCK, "B", {{"a", T_VEC4}}, slmLAYOUT_BINDING, 7},
         ""},
        {"std430 storage block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_STORAGE_BLOCK, "B", {{"a", T_VEC4}}, slmLAYOUT_STD430},
         ""},
        {"opaque and void members",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_UNIFORM, "U", {{"s", T_SAMPLER2D}, {"c", T_ATOMIC_UINT}, {"v", T_VOID}}},
         "opaque types are not allowed on a uniform block\nopaque types are not allowed on a "
         "uniform block\n"
         "'v' can not use the void type\n"},
        {"binding and memory layouts on members",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_UNIFORM,
          "U",
          {{"a", T_VEC4, 0, 0, slmLAYOUT_BINDING},
           {"b", T_VEC4, 0, 0, slmLAYOUT_STD140},
           {"c", T_VEC4, 0, 0, slmLAYOUT_SHARED | slmLAYOUT_PACKED}}},
         "layout qualifier 'binding' cannot be used on interface block member 'a'\n"
         "memory layout qualifier 'std140' cannot be used on interface block member 'b'\n"
         "memory layout qualifier 'invalid id' cannot be used on interface block member 'c'\n"},
        {"member of another storage",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4, 0, slvSTORAGE_IN}}},
         "member is not of same storage type 'uniform'\n"},
        {"member of the block's storage",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4, 0, slvSTORAGE_UNIFORM}}},
         ""},
        {"ES unsized member of a uniform block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4, -1}}},
         "Implicitly sized array not allowed\n"},
        {"ES unsized last member of a storage block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_STORAGE_BLOCK, "B", {{"n", T_INT}, {"a", T_VEC4, -1}}},
         ""},
        {"ES unsized member before the last of a storage block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_STORAGE_BLOCK, "B", {{"a", T_VEC4, -1}, {"n", T_INT}}},
         "Implicitly sized array not allowed\n"},
        {"desktop unsized member",
         slmSHADER_VERTEX,
         kGL430v,
         {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4, -1}}},
         ""},
        {"desktop fragment input: double and int need flat",
         slmSHADER_FRAGMENT,
         kGL430v,
         {slvSTORAGE_IN,
          "In",
          {{"d", T_DOUBLE},
           {"i", T_INT},
           {"u", T_UVEC2},
           {"f", T_INT, 0, 0, 0, slvINTERPOLATION_FLAT},
           {"v", T_VEC2}}},
         "double-precision floating-point typed input 'd' has to have flat interpolation "
         "qualifier\n"
         "integer typed input 'i' has to have flat interpolation qualifier\n"
         "integer typed input 'u' has to have flat interpolation qualifier\n"},
        {"flat fragment input block",
         slmSHADER_FRAGMENT,
         kGL430v,
         {slvSTORAGE_IN, "In", {{"d", T_DOUBLE}, {"i", T_INT}}, 0, 0, 0, -1, slvINTERPOLATION_FLAT},
         ""},
        {"ES fragment input int without flat",
         slmSHADER_FRAGMENT,
         kES320v,
         {slvSTORAGE_IN, "In", {{"i", T_INT}}},
         ""},
        {"member stream differs from the block's",
         slmSHADER_GEOMETRY,
         kGL430v,
         {slvSTORAGE_OUT,
          "G",
          {{"a", T_VEC4, 0, 0, 0, 0, 2}, {"b", T_VEC4, 0, 0, 0, 0, 1}},
          0,
          0,
          0,
          1},
         "A block member \"a\" must match the stream associated with the containing block.\n"},
        {"input block in a vertex shader",
         slmSHADER_VERTEX,
         kGL430v,
         {slvSTORAGE_IN, "VIn", {{"a", T_VEC4}}},
         "It is a compile-time error to have an input block \"VIn\" in a vertex shader\n"},
        {"const block",
         slmSHADER_VERTEX,
         kES310v,
         {slvSTORAGE_CONST, "K", {{"a", T_VEC4}}},
         "unrecognizable interface block qualifier\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Blocks c(row.stage, row.version);
        // The row's label selects this step: the extension bit is cleared only where the label
        // contains "without GL_EXT". Rewording that label would leave the bit alone and change
        // what the row tests.
        if (std::string(row.what).find("without GL_EXT") != std::string::npos)
            c->extension1 &= ~0x4000u;
        c.DeclareWithInstance(row.block);
        EXPECT_EQ(Errors(c.Log()), row.expected);
        // Holds for accepted and refused blocks alike, whichever step reported the error.
        EXPECT_EQ(c->currentSpace, c.global);
        EXPECT_EQ(c->redeclaringPerVertex, 0u);
    }
}

TEST(InterfaceBlockMessages, RedeclaredBlockAndScope) {
    {
        Blocks c;
        EXPECT_NE(c.Declare(kUniformU), nullptr);
        // The second block's members are still processed; End returns null for it, and the single
        // message shows that the instance step is not needed to detect the clash.
        EXPECT_EQ(c.Declare({slvSTORAGE_UNIFORM, "U", {{"b", T_VEC4}}}), nullptr);
        EXPECT_EQ(Errors(c.Log()), "Redeclare block \"U\"\n");
    }
    {
        // A uniform block and a storage block are different interfaces.
        Blocks c;
        EXPECT_NE(c.Declare(kUniformU), nullptr);
        EXPECT_NE(c.Declare({slvSTORAGE_STORAGE_BLOCK, "U", {{"b", T_VEC4}}}), nullptr);
        EXPECT_EQ(Errors(c.Log()), "");
    }
    for (uint8_t storage : {slvSTORAGE_UNIFORM, slvSTORAGE_STORAGE_BLOCK}) {
        Blocks c;
        slsNAME_SPACE *local = nullptr;
        // The new function space becomes the current one, so the block is declared as if inside a
        // function body. The check at the end of the loop wants this space back, not the global
        // one.
        sloCOMPILER_CreateNameSpace(c.get(), nullptr, slvNAME_SPACE_FUNCTION, &local);
        EXPECT_EQ(c.Declare({storage, "L", {{"a", T_VEC4}}}), nullptr);
        EXPECT_EQ(Errors(c.Log()),
                  storage == slvSTORAGE_UNIFORM
                      ? "uniform block name 'L' must be defined in global space\n"
                      : "storage block name 'L' must be defined in global space\n");
        EXPECT_EQ(c->currentSpace, local);
    }
    {
        Blocks c;
        slsQUALIFIERS q = c.Qualifiers(kUniformU);
        slsTOKEN_VALUE name = c.Ident("U");
        slBlockDeclBegin(c.get(), &q, &name);
        slsNAME *inner = nullptr;
        // A struct name created while the block's space is open, as a struct defined between the
        // braces would be. Declare has no place for it, so the steps are called one by one here.
        // The ordinary member that follows is accepted, yet the block as a whole is refused.
        sloCOMPILER_CreateName(c.get(), 3, 0, slvNAME_STRUCT, c.Type(T_FLOAT), c.Intern("S"), 0, 1,
                               &inner);
        c.Members(kUniformU);
        EXPECT_EQ(slBlockDeclEnd(c.get(), &q, &name), nullptr);
        EXPECT_EQ(Errors(c.Log()), "Embedded structure definitions are not supported\n");
    }
}

TEST(InterfaceBlockMessages, PerVertexRedeclaration) {
    // Storage and instance together select the case. Length 0 means no brackets, which is an error
    // for the geometry input gl_in but is right for the vertex output, where there is no instance
    // name at all. An empty expected text marks a redeclaration that must be accepted, and the
    // checks after the loop's declaration branch on that.
    const struct Row {
        const char *what;
        uint32_t stage;
        uint8_t storage;
        const char *instance; // nullptr: none
        int length;           // 0: no brackets
        std::vector<MemberDecl> members;
        const char *expected;
    } rows[] = {
        {"fragment shader",
         slmSHADER_FRAGMENT,
         slvSTORAGE_IN,
         "gl_in",
         3,
         {{"x", T_VEC4}},
         "The gl_PerVertex interface block cannot be redeclared in fragment Shaders.\n"},
        {"input block of a vertex shader",
         slmSHADER_VERTEX,
         slvSTORAGE_IN,
         "gl_in",
         3,
         {{"x", T_VEC4}},
         "The gl_PerVertex input interface block cannot be redeclared in vertex Shaders.\n"},
        {"member the built-in block lacks",
         slmSHADER_TESS_CONTROL,
         slvSTORAGE_OUT,
         "gl_out",
         4,
         {{"gl_Position", T_VEC4}, {"gl_Other", T_FLOAT}},
         "only \"gl_PerVertex\" members are allowed in the redeclaration\n"},
        {"member of another type",
         slmSHADER_TESS_CONTROL,
         slvSTORAGE_OUT,
         "gl_out",
         4,
         {{"gl_Position", T_VEC3}},
         "only \"gl_PerVertex\" members are allowed in the redeclaration\n"},
        {"subset of the members",
         slmSHADER_TESS_CONTROL,
         slvSTORAGE_OUT,
         "gl_out",
         4,
         {{"gl_Position", T_VEC4}},
         ""},
        {"input without instance name",
         slmSHADER_TESS_CONTROL,
         slvSTORAGE_IN,
         nullptr,
         0,
         {{"gl_Position", T_VEC4}},
         "It is a compile-time error to not include the built-in instance name in the "
         "redeclaration.\n"},
        {"tessellation control output without instance name",
         slmSHADER_TESS_CONTROL,
         slvSTORAGE_OUT,
         nullptr,
         0,
         {{"gl_Position", T_VEC4}},
         "It is a compile-time error to not include the built-in instance name in the "
         "redeclaration.\n"},
        {"output without instance name",
         slmSHADER_VERTEX,
         slvSTORAGE_OUT,
         nullptr,
         0,
         {{"gl_Position", T_VEC4}},
         ""},
        {"other instance name",
         slmSHADER_TESS_CONTROL,
         slvSTORAGE_IN,
         "verts",
         4,
         {{"gl_Position", T_VEC4}},
         "It is a compile-time error to change the built-in instance name in the redeclaration.\n"},
        {"instance of the other block",
         slmSHADER_TESS_CONTROL,
         slvSTORAGE_IN,
         "gl_out",
         4,
         {{"gl_Position", T_VEC4}},
         "It is a compile-time error to re-declare \"gl_out\"\n"},
        {"geometry input as a non-array",
         slmSHADER_GEOMETRY,
         slvSTORAGE_IN,
         "gl_in",
         0,
         {{"gl_Position", T_VEC4}},
         "It is a compile-time error to redeclare \"gl_in\" as a non-array.\n"},
        {"geometry input as an array",
         slmSHADER_GEOMETRY,
         slvSTORAGE_IN,
         "gl_in",
         3,
         {{"gl_Position", T_VEC4}},
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Blocks c(row.stage, kGL430v);
        // Both built-in blocks are set up in every stage, also where the row redeclares just one,
        // so that the checks below can tell whether the other one was touched. A vertex shader's
        // output block gets no instance name; the other stages get gl_out.
        slsNAME *builtInIn = c.BuiltInPerVertex(slvSTORAGE_IN_IO_BLOCK, "gl_in");
        slsNAME *builtInOut = c.BuiltInPerVertex(
            slvSTORAGE_OUT_IO_BLOCK, row.stage == slmSHADER_VERTEX ? nullptr : "gl_out");
        slsNAME *block = c.DeclareWithInstance({row.storage, "gl_PerVertex", row.members},
                                               row.instance, row.length);
        EXPECT_EQ(Errors(c.Log()), row.expected);
        if (*row.expected == '\0') {
            // An accepted redeclaration returns the built-in block's own name, changed in place,
            // not a new block.
            EXPECT_EQ(block, row.storage == slvSTORAGE_IN ? builtInIn : builtInOut);
        }
        EXPECT_EQ(c->redeclaringPerVertex, 0u);
        EXPECT_EQ(c->currentSpace, c.global);
        // The redeclared built-in block holds just the members listed (a
        // member left out can no longer be selected); a refused
        // redeclaration leaves both blocks as they were. gl_ names are
        // reserved again.
        const auto fields = [](const slsNAME *b) {
            std::vector<std::string> names;
            // The list is circular with its head inside the name space, so the walk ends on
            // reaching the head again, and an empty space gives no names. The cast from node to
            // name relies on the list node being at the start of slsNAME.
            const slsLIST_NODE *head = &b->dataType->fieldSpace->names;
            for (const slsLIST_NODE *n = head->next; n != head; n = n->next)
                names.push_back(reinterpret_cast<const slsNAME *>(n)->symbol);
            return names;
        };
        const std::vector<std::string> all = {"gl_Position", "gl_PointSize"};
        std::vector<std::string> listed;
        for (const MemberDecl &m : row.members)
            listed.push_back(m.name);
        const bool accepted = *row.expected == '\0';
        // In the row "subset of the members" the storage is out: gl_out's block must then hold
        // gl_Position alone, while gl_in's block still holds gl_Position and gl_PointSize. For a
        // refused row both must hold the two.
        EXPECT_EQ(fields(builtInIn), accepted && row.storage == slvSTORAGE_IN ? listed : all);
        EXPECT_EQ(fields(builtInOut), accepted && row.storage == slvSTORAGE_OUT ? listed : all);
        // The built-in block lives in the built-in space; the redeclaration must not leave a
        // second gl_PerVertex among the shader's globals.
        EXPECT_EQ(c.Global("gl_PerVertex"), nullptr);
    }
}

TEST(InterfaceBlockMessages, PerVertexWithoutBuiltInBlockYieldsNothing) {
    // A longer name with the gl_PerVertex beginning, and a stage without the
    // block: no built-in block to walk.
    for (const char *name : {"gl_PerVertexExtra", "gl_PerVertex"}) {
        Blocks c(slmSHADER_TESS_CONTROL, kGL430v);
        EXPECT_EQ(c.Declare({slvSTORAGE_OUT, name, {{"gl_Position", T_VEC4}}}), nullptr);
        // Some error is required but its wording is left open, because two different names run
        // through this loop.
        EXPECT_NE(Errors(c.Log()), "");
        EXPECT_EQ(c->redeclaringPerVertex, 0u);
    }
}

TEST(InterfaceBlocks, InstanceLessMembersBecomeGlobals) {
    Blocks c;
    slsNAME *block =
        c.DeclareWithInstance({slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4}, {"m", T_MAT4}}});
    ASSERT_NE(block, nullptr) << c.Log();
    EXPECT_EQ(block->type, static_cast<uint32_t>(slvNAME_BLOCK));
    EXPECT_EQ(block->dataType->elementType, slvTYPE_UNIFORM_BLOCK);
    // Without an instance name the members are moved out of the block: the block keeps no field
    // space, and the member list is what still ties it to its fields, in the order they were
    // declared.
    EXPECT_EQ(block->dataType->fieldSpace, nullptr);
    EXPECT_EQ(block->dataType->orgFieldSpace, nullptr);
    std::vector<std::string> entries;
    slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
        auto *entry = reinterpret_cast<slsBLOCK_MEMBER_ENTRY *>(node);
        entries.push_back(entry->field->symbol);
        EXPECT_EQ(entry->field->mySpace, c.global);
        // The counterpart is in InstanceNameDeclaresOnlyTheInstance, where the entries of a block
        // with an instance start with isUsed set to 1.
        EXPECT_EQ(entry->isUsed, 0u);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"a", "m"}));
    for (const char *member : {"a", "m"}) {
        // The same names that were fields during the declaration are now variables of the global
        // space, and each points to the block it came from.
        slsNAME *var = c.Global(member);
        ASSERT_NE(var, nullptr) << member;
        EXPECT_EQ(var->type, static_cast<uint32_t>(slvNAME_VARIABLE));
        EXPECT_EQ(var->dataType->qualifier, slvSTORAGE_UNIFORM_BLOCK_MEMBER);
        EXPECT_EQ(var->u.variableInfo.interfaceBlock, block);
    }
    // The default layout (shared, column_major) reached the block and its members.
    EXPECT_EQ(static_cast<uint32_t>(block->dataType->layout.ids), 0x90000u);
    EXPECT_EQ(static_cast<uint32_t>(c.Global("a")->dataType->layout.ids), 0x90000u);
}

TEST(InterfaceBlocks, InstanceNameDeclaresOnlyTheInstance) {
    Blocks c(slmSHADER_FRAGMENT, kES310v);
    slsNAME *block = c.DeclareWithInstance(
        {slvSTORAGE_STORAGE_BLOCK, "B", {{"x", T_FLOAT}, {"v", T_VEC4, -1}}}, "b", 2);
    ASSERT_NE(block, nullptr) << c.Log();
    // With an instance name the members are reached through the instance, so "x" must not be a
    // global.
    EXPECT_EQ(c.Global("x"), nullptr);
    slsNAME *b = c.Global("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->u.variableInfo.interfaceBlock, block);
    EXPECT_EQ(b->dataType->arrayLength, 2);
    EXPECT_EQ(b->dataType->elementType, slvTYPE_STORAGE_BLOCK);
    ASSERT_NE(block->dataType->fieldSpace, nullptr);
    // The list is circular, so prev of the head is the last name: the unsized member v. An unsized
    // array is allowed in that position of a storage block.
    slsNAME *v = reinterpret_cast<slsNAME *>(block->dataType->fieldSpace->names.prev);
    EXPECT_EQ(v->dataType->qualifier, slvSTORAGE_STORAGE_BLOCK_MEMBER);
    EXPECT_EQ(v->dataType->isUnsizedBlockMember, 1);
    slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
        EXPECT_EQ(reinterpret_cast<slsBLOCK_MEMBER_ENTRY *>(node)->isUsed, 1u);
    }
}

TEST(InterfaceBlocks, SymbolDumps) {
    const struct {
        const char *golden;
        BlockDecl block;
        const char *instance;
        int length;
    } cases[] = {
        {"block_without_instance.txt",
         {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4}, {"m", T_MAT4}}},
         nullptr,
         0},
        {"block_with_instance.txt", {slvSTORAGE_UNIFORM, "U", {{"a", T_VEC4}}}, "u", 0},
        {"block_instance_array.txt",
         {slvSTORAGE_OUT,
          "VOut",
          {{"color", T_VEC4}, {"pos", T_VEC3, 2}},
          slmLAYOUT_LOCATION,
          0,
          3},
         "vout",
         4},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.golden);
        Blocks c(slmSHADER_VERTEX, kES320v);
        ASSERT_NE(c.DeclareWithInstance(tc.block, tc.instance, tc.length), nullptr) << c.Log();
        // Set once the block has been declared, just before the capture starts, so the golden text
        // is meant to hold the dump of the global space alone. Addresses differ from run to run
        // and are masked before the comparison.
        c->dumpFlags = slvDUMP_IR;
        DumpCapture capture;
        slsNAME_SPACE_Dump(c.get(), c.global);
        ExpectGolden(tc.golden, MaskAddresses(capture.Text()));
    }
}

TEST(InterfaceBlocks, MembersTakeBlockLayoutButNotItsLocation) {
    // The block has location 5. Member a writes no location and must not inherit the block's, so
    // both its bit and its number stay clear. Member b has a location bit of its own, which must
    // survive the merge with the block's layout; its number cannot be described here and is not
    // checked.
    Blocks c(slmSHADER_VERTEX, kES320v);
    slsNAME *block =
        c.DeclareWithInstance({slvSTORAGE_OUT,
                               "VOut",
                               {{"a", T_VEC4}, {"b", T_VEC4, 0, 0, slmLAYOUT_LOCATION}},
                               slmLAYOUT_LOCATION,
                               0,
                               5},
                              "o");
    ASSERT_NE(block, nullptr) << c.Log();
    slsNAME_SPACE *members = block->dataType->fieldSpace;
    auto *a = reinterpret_cast<slsNAME *>(members->names.next);
    auto *b = reinterpret_cast<slsNAME *>(a->node.next);
    EXPECT_EQ(static_cast<uint32_t>(a->dataType->layout.ids) & slmLAYOUT_LOCATION, 0u);
    EXPECT_EQ(a->dataType->layout.location, 0);
    EXPECT_NE(static_cast<uint32_t>(b->dataType->layout.ids) & slmLAYOUT_LOCATION, 0u);
    EXPECT_EQ(a->dataType->qualifier, slvSTORAGE_OUT_IO_BLOCK_MEMBER);
    EXPECT_EQ(block->dataType->qualifier, slvSTORAGE_OUT_IO_BLOCK);
}

TEST(InterfaceBlocks, ImplicitArrayLengths) {
    // Two different values stand for "no length": -1 means the instance exists but is still
    // unsized, 0 means the instance must not exist. On desktop, primitive 3 (triangles) gives
    // length 3 and primitive 2 (lines_adjacency) gives 4. For ES geometry the same primitive 3
    // leaves the array at -1, as does a desktop shader that has not declared a primitive yet.
    const struct Row {
        const char *what;
        uint32_t stage;
        Version version;
        uint8_t storage;
        int32_t geometryPrimitive; // default input layout; -1 none
        int32_t expectedLength;    // 0: no instance expected
        const char *expected;
    } rows[] = {
        {"desktop geometry after triangles", slmSHADER_GEOMETRY, kGL430v, slvSTORAGE_IN, 3, 3, ""},
        {"desktop geometry after lines_adjacency", slmSHADER_GEOMETRY, kGL430v, slvSTORAGE_IN, 2, 4,
         ""},
        {"desktop geometry without input primitive", slmSHADER_GEOMETRY, kGL430v, slvSTORAGE_IN, -1,
         -1, ""},
        {"ES geometry", slmSHADER_GEOMETRY, kES320v, slvSTORAGE_IN, 3, -1, ""},
        {"tessellation control output", slmSHADER_TESS_CONTROL, kES320v, slvSTORAGE_OUT, -1, -1,
         ""},
        {"tessellation evaluation input", slmSHADER_TESS_EVAL, kES320v, slvSTORAGE_IN, -1, 32, ""},
        {"tessellation evaluation output", slmSHADER_TESS_EVAL, kES320v, slvSTORAGE_OUT, -1, 0,
         "\"blk\" can't be unsized array.\n"},
        {"geometry output", slmSHADER_GEOMETRY, kES320v, slvSTORAGE_OUT, 3, 0,
         "Only TS/GS can support implicit array size for blocks.\n"},
        {"vertex output", slmSHADER_VERTEX, kES320v, slvSTORAGE_OUT, -1, 0,
         "Only TS/GS can support implicit array size for blocks.\n"},
        {"uniform block in tessellation", slmSHADER_TESS_CONTROL, kES320v, slvSTORAGE_UNIFORM, -1,
         0, "Only TS/GS can support implicit array size for blocks.\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Blocks c(row.stage, row.version);
        c->defaultInLayout.layout.geometryPrimitive = row.geometryPrimitive;
        slsNAME *block = c.Declare({row.storage, "Blk", {{"v", T_VEC4}}});
        // The block itself is valid in all rows, also in those that expect an error; the error has
        // to come from the instance step that follows.
        ASSERT_NE(block, nullptr) << c.Log();
        slsTOKEN_VALUE inst = c.Ident("blk", 7);
        // The step for "B {...} blk[];", called directly because DeclareWithInstance covers a
        // missing or an explicit length and not empty brackets.
        slBlockImplicitArrayLength(c.get(), block, &inst);
        EXPECT_EQ(Errors(c.Log()), row.expected);
        slsNAME *var = c.Global("blk");
        if (row.expectedLength == 0) {
            EXPECT_EQ(var, nullptr);
        } else {
            ASSERT_NE(var, nullptr);
            EXPECT_EQ(var->dataType->arrayLength, row.expectedLength);
        }
    }
}

TEST(InterfaceBlocks, FailedBeginLeavesTheScopeStackBalanced) {
    // Every allocation of Begin fails in turn; End must close exactly what
    // Begin opened.
    for (uint64_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        Blocks c;
        slsQUALIFIERS q = c.Qualifiers(kUniformU);
        slsTOKEN_VALUE name = c.Ident("U");
        // Armed after the compiler, the qualifiers and the name exist, so that nth counts from the
        // first allocation inside Begin. It is cleared again before the members, which need
        // working allocations.
        kal_testctl_fail_call(KAL_SVC_ALLOCATE, nth, -3, 0);
        slBlockDeclBegin(c.get(), &q, &name);
        kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
        c.Members(kUniformU);
        // The result is not checked, since it may depend on which allocation failed; what must
        // hold for all three is the scope on the next line.
        slBlockDeclEnd(c.get(), &q, &name);
        EXPECT_EQ(c->currentSpace, c.global);
    }
    // Begin refused before opening (ES 1.00): the members fall into the
    // surrounding scope, End closes nothing.
    Blocks c(slmSHADER_VERTEX, kES100v);
    // A function space is opened first to make the check sharp: if End closed a space that Begin
    // never opened, the current space would no longer be this one.
    slsNAME_SPACE *local = nullptr;
    sloCOMPILER_CreateNameSpace(c.get(), nullptr, slvNAME_SPACE_FUNCTION, &local);
    slsQUALIFIERS q = c.Qualifiers(kUniformU);
    slsTOKEN_VALUE name = c.Ident("U");
    slBlockDeclBegin(c.get(), &q, &name);
    EXPECT_EQ(c->currentSpace, local);
    c.Members(kUniformU);
    EXPECT_EQ(slBlockDeclEnd(c.get(), &q, &name), nullptr);
    EXPECT_EQ(c->currentSpace, local);
    // The error-recovery form (no qualifiers, no name) only closes the space.
    Blocks d;
    slBlockDeclBegin(d.get(), nullptr, nullptr);
    // Even without qualifiers and a name Begin opens a space, so the matching End is needed to get
    // back to the global one.
    EXPECT_NE(d->currentSpace, d.global);
    EXPECT_EQ(slBlockDeclEnd(d.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(d->currentSpace, d.global);
}

TEST(InterfaceBlocks, ErrorBeforeEndDeclaresNoBlock) {
    Blocks c;
    // An error that has nothing to do with the block, reported before it begins. End must still
    // return null, and neither the block nor its instance may be declared, while the scope is
    // closed as usual.
    sloCOMPILER_Report(c.get(), 1, 0, slvREPORT_ERROR, "earlier error");
    EXPECT_EQ(c.DeclareWithInstance(kUniformU, "u"), nullptr);
    EXPECT_EQ(c.Global("U"), nullptr);
    EXPECT_EQ(c.Global("u"), nullptr);
    EXPECT_EQ(c->currentSpace, c.global);
}

} // namespace
