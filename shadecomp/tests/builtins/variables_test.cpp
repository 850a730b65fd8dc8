// Built-in constants and stage variables: table sizes, values taken from the
// capability record, per-stage loading, implementation symbols, array-size
// updaters and the redeclaration callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "builtins_fixture.h"
#include "tsc_caps.h"

namespace {

// Restores the process-wide capability record after a test changed it.
struct CapsGuard {
    // Holds the whole record by value, so one assignment undoes however many limits a test has
    // set.
    qxGLSL_CAPS saved;
    // The copy is taken at construction, so the guard has to be declared before the first Set of a
    // test.
    CapsGuard() { saved = *qxGetGLSLCaps(); }
    // A failed ASSERT returns from the test body early; restoring in the destructor still runs
    // then and keeps changed limits out of later tests.
    ~CapsGuard() { *qxGetGLSLCaps() = saved; }
    // Writes one limit by its word index, without a range check. Signed limits go in as their
    // 32-bit pattern, so -9 is stored as 0xFFFFFFF7. Tests call this before LoadPerCompile, which
    // is when the sizes and values are picked up.
    void Set(uint32_t word, uint32_t value) { qxGetGLSLCaps()->limits[word] = value; }
};

TEST(VariableTables, RowCountsPerStage) {
    // The tessellation and geometry tables have two gl_ClipDistance rows
    // each (+2): the member of gl_in, and the member of gl_out (control) or
    // the global output of the unnamed gl_PerVertex block (evaluation,
    // geometry). The fragment and geometry tables also have gl_ViewportIndex
    // (+1).
    struct Case {
        // The shader kind that selects the table. Kinds 6 and 0 stand at the end of the cases as
        // kinds that have no table.
        uint32_t kind;
        uint32_t rows;
    } cases[] = {{slmSHADER_VERTEX, 65},
                 {slmSHADER_FRAGMENT, 64 + 1},
                 {slmSHADER_COMPUTE, 6},
                 {slmSHADER_TESS_CONTROL, 29 + 2},
                 {slmSHADER_TESS_EVAL, 25 + 2},
                 {slmSHADER_GEOMETRY, 69 + 2 + 1},
                 {6, 0},
                 {0, 0}};
    for (const Case &k : cases) {
        // Starts at a number that no case expects, so a lookup that leaves the count unwritten
        // fails, also for the kinds that must report 0.
        uint32_t count = 99;
        const slsBUILT_IN_VARIABLE *rows = slGetBuiltInVariableTable(k.kind, &count);
        EXPECT_EQ(count, k.rows) << k.kind;
        // The pointer is null exactly when the expected count is 0; a null table with rows, or a
        // real pointer with none, both fail.
        EXPECT_EQ(rows == nullptr, k.rows == 0) << k.kind;
    }
    // The constants for ES form a prefix of the table, ended by slmBUILT_IN_CONSTANT_ES_COUNT.
    // Checking the last symbol of the prefix and of the whole table catches a row inserted on the
    // wrong side of that border, which a total alone would not.
    EXPECT_EQ(slmBUILT_IN_CONSTANT_COUNT, 85u);
    EXPECT_STREQ(BuiltInConstants[slmBUILT_IN_CONSTANT_ES_COUNT - 1].symbol,
                 "gl_RayFlagsOpaqueEXT");
    EXPECT_STREQ(BuiltInConstants[slmBUILT_IN_CONSTANT_COUNT - 1].symbol,
                 "gl_RayQueryCandidateIntersectionAABBEXT");
}

// Reads one component of a loaded constant. A missing name or a name without a constant gives
// -99999, which no case expects, so the caller's comparison fails and prints the constant's name
// instead of crashing on a null pointer.
int32_t ConstantValue(BuiltinCompiler &c, const char *name, uint32_t index = 0) {
    slsNAME *n = c.Find(name);
    if (n == nullptr || n->u.variableInfo.constant == nullptr)
        return -99999;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(n->dataType->qualifier, slvSTORAGE_CONST) << name;
    // The cast reads the stored word as signed, which is how gl_MinProgramTexelOffset comes back
    // as -9. The index is not checked against valueCount, so callers pass a component that exists.
    return static_cast<int32_t>(n->u.variableInfo.constant->values[index]);
}

TEST(Constants, FollowTheCapabilityRecord) {
    CapsGuard caps;
    struct Case {
        // Index into the limits of the capability record. Most constants copy the word as it is,
        // but the two component counts are four times it: 256 vectors give 1024 components, and 30
        // give 120.
        uint32_t word;
        uint32_t value;
        const char *constant;
        // Picks the element of a vector constant: word 105 lands in component 1 of
        // gl_MaxComputeWorkGroupCount, word 109 in component 2 of gl_MaxComputeWorkGroupSize.
        // Scalars use 0.
        uint32_t component;
        int32_t expected;
    } cases[] = {
        {15, 17, "gl_MaxVertexAttribs", 0, 17},
        {30, 260, "gl_MaxVertexUniformVectors", 0, 260},
        {4, 12, "gl_MaxTextureImageUnits", 0, 12},
        {10, static_cast<uint32_t>(-9), "gl_MinProgramTexelOffset", 0, -9},
        {11, 7, "gl_MaxProgramTexelOffset", 0, 7},
        {18, 15, "gl_MaxVaryingVectors", 0, 15},
        {105, 333, "gl_MaxComputeWorkGroupCount", 1, 333},
        {109, 64, "gl_MaxComputeWorkGroupSize", 2, 64},
        {32, 256, "gl_MaxComputeUniformComponents", 0, 1024},
        {26, 30, "gl_MaxTessControlInputComponents", 0, 120},
        {112, 32, "gl_MaxPatchVertices", 0, 32},
        {115, 256, "gl_MaxGeometryOutputVertices", 0, 256},
        {76, 16384, "gl_MaxAtomicCounterBufferSize", 0, 16384},
    };
    // The limits are all written first and then checked through a single compile, so two cases
    // must not share a word; the later one would overwrite the earlier.
    for (const Case &k : cases)
        caps.Set(k.word, k.value);
    // A compute shader is asked for vertex, tessellation and geometry limits as well: these
    // constants depend on the version and the extension bits, not on the stage. The bits for the
    // tessellation and geometry stages are therefore set here too.
    BuiltinCompiler c(slmSHADER_COMPUTE, kES300, 0x200 | 0x20 | 0x1c000 | 0x104000, 0x8000);
    ASSERT_EQ(c.LoadPerCompile(), 0);
    for (const Case &k : cases)
        EXPECT_EQ(ConstantValue(c, k.constant, k.component), k.expected) << k.constant;
    slsNAME *size = c.Find("gl_MaxComputeWorkGroupSize");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->dataType->precision, slvPRECISION_HIGH);
    EXPECT_EQ(size->u.variableInfo.constant->valueCount, 3u);
    // The constant points back to the name that owns it, so the link has to hold in both
    // directions.
    EXPECT_EQ(size->u.variableInfo.constant->variable, size);
}

TEST(Constants, MaxDrawBuffersNeverBelowTheLanguageMinimum) {
    CapsGuard caps;
    struct Case {
        uint32_t version;
        uint32_t api;
        uint32_t ext1;
        uint32_t word;
        // The larger of the word and the minimum of the language: with ES 3.00 a word of 1 is
        // raised to 4 while 6 stays 6; desktop 4.30 raises 2 to 8; ES 1.00 raises 0 to 1 and keeps
        // 3.
        int32_t expected;
    } cases[] = {
        {kES300, 4, 0x20, 1, 4}, {kES300, 4, 0x20, 6, 6}, {kGL430, 7, 0x10000020, 2, 8},
        {kES100, 3, 0x40, 0, 1}, {kES100, 3, 0x40, 3, 3},
    };
    for (const Case &k : cases) {
        // Has to come before the load below, because the constant is computed from the record at
        // that point.
        caps.Set(qxGLSL_MAX_DRAW_BUFFERS, k.word);
        BuiltinCompiler c(slmSHADER_FRAGMENT, k.version, k.ext1, 0, k.api);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        EXPECT_EQ(ConstantValue(c, "gl_MaxDrawBuffers"), k.expected)
            << std::hex << k.version << " word " << k.word;
    }
}

TEST(Constants, GatesAndDesktopOnlyRows) {
    CapsGuard caps;
    // Word 121 feeds gl_MaxLights and word 118 feeds gl_MaxClipDistances; the desktop block below
    // expects these same two values, 8 and 6.
    caps.Set(121, 8);
    caps.Set(118, 6);
    {
        BuiltinCompiler es(slmSHADER_VERTEX, kES300, 0x20);
        ASSERT_EQ(es.LoadPerCompile(), 0);
        EXPECT_NE(es.Find("gl_MaxVertexAttribs"), nullptr);
        EXPECT_EQ(es.Find("gl_MaxSamples"), nullptr);      // GL_OES_sample_variables off
        EXPECT_EQ(es.Find("gl_MaxImageUnits"), nullptr);   // ES 3.10 limit
        EXPECT_EQ(es.Find("gl_RayFlagsNoneEXT"), nullptr); // GL_EXT_ray_query off
        EXPECT_NE(es.Find("gl_MaxLights"), nullptr);       // compatibility rows are ungated
    }
    {
        // The only change from the block above is 0x80000 in the second extension word, which
        // switches the ray-query constants on.
        BuiltinCompiler es(slmSHADER_VERTEX, kES300, 0x20, 0x80000);
        ASSERT_EQ(es.LoadPerCompile(), 0);
        EXPECT_EQ(ConstantValue(es, "gl_RayFlagsOpaqueEXT"), 1);
        EXPECT_NE(es.Find("gl_RayFlagsNoneEXT"), nullptr);
        // ES compiles stop after the first two ray-query rows.
        EXPECT_EQ(es.Find("gl_RayFlagsNoOpaqueEXT"), nullptr);
    }
    {
        // The same ray-query bit in a desktop compile exposes the rows behind the ES prefix too,
        // down to the last row of the table. This load also stores the desktop-only values that
        // the end of the test relies on.
        BuiltinCompiler gl(slmSHADER_VERTEX, kGL430, 0x10000020, 0x80000, 7);
        ASSERT_EQ(gl.LoadPerCompile(), 0);
        EXPECT_EQ(ConstantValue(gl, "gl_MaxLights"), 8);
        EXPECT_EQ(ConstantValue(gl, "gl_MaxClipDistances"), 6);
        EXPECT_EQ(ConstantValue(gl, "gl_RayQueryCandidateIntersectionAABBEXT"), 1);
        EXPECT_EQ(ConstantValue(gl, "gl_RayFlagsCullNoOpaqueEXT"), 128);
    }
    // An ES compile keeps the values of the last desktop compile.
    caps.Set(121, 2);
    // The 2 just written must not show up: the expected 8 was stored by the desktop compile above,
    // so this check depends on running after that block. The stored values outlive a compiler
    // object, and CapsGuard restores only the capability record, not them.
    BuiltinCompiler es(slmSHADER_VERTEX, kES300, 0x20);
    ASSERT_EQ(es.LoadPerCompile(), 0);
    EXPECT_EQ(ConstantValue(es, "gl_MaxLights"), 8);
}

TEST(StageVariables, SizesFromTheCapabilityRecord) {
    CapsGuard caps;
    // One more than fits in a 32-bit mask word, so the sample masks need two elements; 32 would
    // need only one and would not show the rounding up.
    caps.Set(qxGLSL_MAX_SAMPLES, 33);
    // Larger than the 4 elements gl_FragData gets without the extension, so the first two blocks
    // can tell the limit from the fixed size.
    caps.Set(qxGLSL_MAX_DRAW_BUFFERS, 8);
    caps.Set(118, 6);
    caps.Set(124, 5);
    {
        BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, 0x20 | 0x40000 | 0x40);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        slsNAME *mask = c.Find("gl_SampleMask");
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->dataType->arrayLength, 2);
        EXPECT_EQ(c.Find("gl_SampleMaskIn")->dataType->arrayLength, 2);
        EXPECT_EQ(c.Find("gl_FragData")->dataType->arrayLength, 4); // no GL_EXT_draw_buffers
        EXPECT_EQ(c.Find("gl_ClipDistance"), nullptr);              // desktop only
    }
    {
        // With 0x200 in the second extension word gl_FragData follows the limit, 8, instead of
        // stopping at 4.
        BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, 0x20 | 0x40, 0x200);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        EXPECT_EQ(c.Find("gl_FragData")->dataType->arrayLength, 8);
    }
    {
        // ES 1.00 without the extension has a single colour output, whatever the limit of 8 says.
        BuiltinCompiler c(slmSHADER_FRAGMENT, kES100, 0x40, 0, 3);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        EXPECT_EQ(c.Find("gl_FragData")->dataType->arrayLength, 1);
    }
    {
        BuiltinCompiler c(slmSHADER_VERTEX, kGL430, 0x10000060, 0x100, 7);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        // Taken from word 118, and the length of gl_TexCoord below from word 124; the two limits
        // differ (6 and 5) so that swapped words would be noticed.
        EXPECT_EQ(c.Find("gl_ClipDistance")->dataType->arrayLength, 6);
        EXPECT_EQ(c.Find("gl_TexCoord")->dataType->arrayLength, 5);
        slsNAME *lights = c.Find("gl_LightSource");
        ASSERT_NE(lights, nullptr);
        EXPECT_EQ(lights->dataType->qualifier, slvSTORAGE_UNIFORM);
        // The struct type lives under its own kind of name, so it is looked up with slvNAME_STRUCT
        // and not as a variable.
        EXPECT_NE(c.Find("gl_LightSourceParameters", slvNAME_STRUCT), nullptr);
    }
}

// gl_ClipDistance of the tessellation and geometry stages of desktop GLSL:
// a member of gl_in (and of gl_out in control shaders) or a global output,
// sized by the clip-distance limit; ES compiles have none of them.
TEST(StageVariables, ClipDistanceOfTheLaterStages) {
    CapsGuard caps;
    caps.Set(qxGLSL_MAX_CLIP_DISTANCES, 6);
    // The desktop-language bit, geometry and tessellation shaders.
    constexpr uint32_t kDesktop = 0x10000000, kStages = 0x104000 | 0x1c000;
    struct Case {
        uint32_t kind;
        uint32_t ext1;
        const char *instance; // gl_in or gl_out holding the member
        // Tells input members from output members: the control stage has the array in both gl_in
        // and gl_out, with different qualifiers. It is 0 and not compared where present is false.
        uint8_t memberStorage;
        bool global; // a global output gl_ClipDistance
        bool present;
    } cases[] = {
        {slmSHADER_GEOMETRY, kDesktop | kStages, "gl_in", slvSTORAGE_IN_IO_BLOCK_MEMBER, true,
         true},
        {slmSHADER_TESS_EVAL, kDesktop | kStages, "gl_in", slvSTORAGE_IN_IO_BLOCK_MEMBER, true,
         true},
        {slmSHADER_TESS_CONTROL, kDesktop | kStages, "gl_in", slvSTORAGE_IN_IO_BLOCK_MEMBER, false,
         true},
        {slmSHADER_TESS_CONTROL, kDesktop | kStages, "gl_out", slvSTORAGE_OUT_IO_BLOCK_MEMBER,
         false, true},
        {slmSHADER_GEOMETRY, kStages, "gl_in", 0, false, false},
        {slmSHADER_TESS_CONTROL, kStages, "gl_out", 0, false, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.instance) + " of kind " + std::to_string(k.kind));
        // Cases that expect the member compile as desktop 4.30, the others as ES 3.00. The stage
        // bits are set in both, so gl_in and gl_out exist either way and only the language decides
        // about the member.
        BuiltinCompiler c(k.kind, k.present ? kGL430 : kES300, k.ext1);
        ASSERT_EQ(c.LoadPerCompile(), 0) << c.Log();
        slsNAME *instance = c.Find(k.instance);
        ASSERT_NE(instance, nullptr);
        // The instance variable leads to its block name, and that name holds the two records of
        // the members examined below: the field name space and the member list.
        slsNAME *block = instance->u.variableInfo.interfaceBlock;
        ASSERT_NE(block, nullptr);
        slsNAME *member = nullptr;
        // Members are not in the scope that Find searches, so the block's own name space is
        // walked. Find with the same name returns only the global output.
        FOR_EACH_BUILTIN_NAME(block->dataType->fieldSpace, f) {
            if (std::strcmp(f->symbol, "gl_ClipDistance") == 0)
                member = f;
        }
        bool listed = false;
        slmLIST_FOR_EACH(&block->u.blockInfo.memberList, node) {
            // The list links entries that point to fields, so the match is by pointer with the
            // name found above. The cast relies on the list node standing at the start of
            // slsBLOCK_MEMBER_ENTRY.
            listed |= reinterpret_cast<slsBLOCK_MEMBER_ENTRY *>(node)->field == member;
        }
        // Checked before the early exit below, so the ES cases also prove that no global output
        // exists.
        slsNAME *global = c.Find("gl_ClipDistance");
        EXPECT_EQ(global != nullptr, k.global);
        if (global != nullptr) {
            EXPECT_EQ(global->dataType->qualifier, slvSTORAGE_VARYING_OUT);
            EXPECT_EQ(global->dataType->arrayLength, 6);
        }
        if (!k.present) {
            EXPECT_EQ(member, nullptr);
            continue;
        }
        ASSERT_NE(member, nullptr);
        EXPECT_TRUE(listed) << "the member gets no input or output of its own";
        EXPECT_EQ(member->dataType->elementType, slvTYPE_FLOAT);
        EXPECT_EQ(member->dataType->arrayLength, 6);
        EXPECT_EQ(member->dataType->qualifier, k.memberStorage);
    }
}

TEST(StageVariables, PerStageNamesAndQualifiers) {
    {
        BuiltinCompiler c(slmSHADER_TESS_CONTROL, kES300, 0x20 | 0x1c000);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        slsNAME *outer = c.Find("gl_TessLevelOuter");
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->dataType->arrayLength, 4);
        // The levels belong to the whole patch and not to one vertex, so the flag is required here
        // and again on the input side in the evaluation stage.
        EXPECT_TRUE(outer->dataType->qualifierFlags & slmQUALIFIER_FLAG_PATCH);
        EXPECT_EQ(outer->dataType->qualifier, slvSTORAGE_VARYING_OUT);
        slsNAME *in = c.Find("gl_in");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->dataType->arrayLength, 32);
        EXPECT_NE(in->u.variableInfo.interfaceBlock, nullptr);
        EXPECT_EQ(c.Find("patchDefaultOuterLevel"), nullptr); // GL_TLM_default_tcs off
    }
    {
        BuiltinCompiler c(slmSHADER_TESS_EVAL, kES300, 0x20 | 0x1c000);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        slsNAME *outer = c.Find("gl_TessLevelOuter");
        ASSERT_NE(outer, nullptr);
        // The same name changes direction between the stages: the control shader writes the levels
        // and the evaluation shader reads them.
        EXPECT_EQ(outer->dataType->qualifier, slvSTORAGE_VARYING_IN);
        EXPECT_TRUE(outer->dataType->qualifierFlags & slmQUALIFIER_FLAG_PATCH);
    }
    for (uint32_t kind :
         {slmSHADER_VERTEX, slmSHADER_FRAGMENT, slmSHADER_COMPUTE, slmSHADER_GEOMETRY}) {
        BuiltinCompiler c(kind, kES300, 0x20);
        ASSERT_EQ(c.LoadPerCompile(), 0) << kind;
        slsNAME *depth = c.Find("gl_DepthRange");
        ASSERT_NE(depth, nullptr) << kind;
        EXPECT_EQ(depth->dataType->qualifier, slvSTORAGE_UNIFORM);
        // An ASSERT, because the loop below walks this name space and needs it to exist.
        ASSERT_NE(depth->dataType->fieldSpace, nullptr);
        uint32_t fields = 0;
        FOR_EACH_BUILTIN_NAME(depth->dataType->fieldSpace, f) {
            EXPECT_EQ(f->dataType->precision, slvPRECISION_HIGH);
            fields++;
        }
        // GLSL defines three members, near, far and diff. Counting them also keeps the precision
        // check in the loop from passing on an empty name space.
        EXPECT_EQ(fields, 3u);
    }
    {
        BuiltinCompiler c(slmSHADER_COMPUTE, kES300, 0x220, 0x8000);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        EXPECT_NE(c.Find("gl_GlobalInvocationID"), nullptr);
        // Without the compute bits the load still succeeds; the compute variables are just absent,
        // so a gate shows up as a missing name and not as an error.
        BuiltinCompiler old(slmSHADER_COMPUTE, kES300, 0x20);
        ASSERT_EQ(old.LoadPerCompile(), 0);
        EXPECT_EQ(old.Find("gl_GlobalInvocationID"), nullptr);
    }
    {
        BuiltinCompiler c(slmSHADER_VERTEX, kES300, 0x20);
        ASSERT_EQ(c.LoadPerCompile(), 0);
        slsNAME *position = c.Find("gl_Position");
        ASSERT_NE(position, nullptr);
        EXPECT_EQ(position->dataType->qualifier, slvSTORAGE_VARYING_OUT);
        EXPECT_EQ(position->dataType->precision, slvPRECISION_HIGH);
        EXPECT_NE(c.Find("gl_VertexID"), nullptr);
        EXPECT_EQ(c.Find("gl_Color"), nullptr); // compatibility attribute, desktop only
        // The unnamed output block is registered under slvNAME_BLOCK, so it is found by its block
        // name although it has no instance variable.
        slsNAME *block = c.Find("gl_PerVertex", slvNAME_BLOCK);
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(slsLIST_IsEmpty(&block->u.blockInfo.memberList));
    }
}

// ---- implementation symbols ------------------------------------------------

TEST(ImplSymbols, LookupPerStage) {
    // The same name can map differently by stage: gl_Color is an attribute in the vertex stage and
    // a varying in the fragment stage. Different names can also share a symbol, as
    // gl_in.gl_Position and gl_PositionIn do. An unknown name or field gives status 5, a null
    // symbol and qualifier 0.
    struct Case {
        uint32_t kind;
        const char *name;
        int32_t status;
        const char *symbol;
        uint32_t qualifier;
        // What the caller's name buffer holds after the call; null means it must be unchanged.
        // Names with an index are rewritten in place: gl_LightSource[2].spotDirection becomes
        // #LightSource[2].spotDirection, keeping the index.
        const char *rewritten;
    } cases[] = {
        {slmSHADER_VERTEX, "gl_Position", 0, "#Position", 6, nullptr},
        {slmSHADER_VERTEX, "gl_ModelViewProjectionMatrix", 0, "#ff_MVP_Matrix", 2, nullptr},
        {slmSHADER_VERTEX, "gl_Color", 0, "#AttrColor", 3, nullptr},
        {slmSHADER_FRAGMENT, "gl_Color", 0, "#VaryingColor", 7, nullptr},
        {slmSHADER_FRAGMENT, "gl_FragCoord", 0, "#Position", 7, nullptr},
        {slmSHADER_FRAGMENT, "gl_FragData", 0, "#Color", 8, nullptr},
        {slmSHADER_FRAGMENT, "gl_ClipDistance", 0, "#ClipDistance", 7, nullptr},
        {slmSHADER_VERTEX, "gl_ClipDistance", 0, "#ClipDistance", 6, nullptr},
        {slmSHADER_FRAGMENT, "gl_Point.size", 0, "#Point.size", 2, nullptr},
        {slmSHADER_VERTEX, "gl_Fog.density", 0, "#Fog.density", 2, nullptr},
        {slmSHADER_FRAGMENT, "gl_Fog.nothing", 5, nullptr, 0, nullptr},
        {slmSHADER_FRAGMENT, "gl_FrontLightProduct[1].ambient", 0, "#FrontLightProduct[1].ambient",
         2, "#FrontLightProduct[1].ambient"},
        {slmSHADER_VERTEX, "gl_LightSource[2].spotDirection", 0, "#LightSource[2].spotDirection", 2,
         "#LightSource[2].spotDirection"},
        {slmSHADER_GEOMETRY, "gl_in.gl_Position", 0, "#In_Position", 23, nullptr},
        {slmSHADER_GEOMETRY, "gl_PositionIn", 0, "#In_Position", 7, nullptr},
        {slmSHADER_GEOMETRY, "gl_PrimitiveID", 0, "#PrimitiveID", 6, nullptr},
        {slmSHADER_GEOMETRY, "gl_VerticesIn", 0, "#GsVerticesIn", 2, nullptr},
        {slmSHADER_GEOMETRY, "gl_in.gl_TexCoord", 0, "#TexCoord", 23, nullptr},
        {slmSHADER_GEOMETRY, "gl_in.gl_ClipDistance", 0, "#In_ClipDistance", 23, nullptr},
        {slmSHADER_GEOMETRY, "gl_ClipDistance", 0, "#ClipDistance", 6, nullptr},
        {slmSHADER_TESS_EVAL, "gl_ClipDistance", 0, "#ClipDistance", 6, nullptr},
        {slmSHADER_TESS_CONTROL, "gl_out.gl_ClipDistance", 0, "#ClipDistance", 24, nullptr},
        {slmSHADER_TESS_CONTROL, "gl_PatchVerticesIn", 0, "#TcsPatchVerticesIn", 2, nullptr},
        {slmSHADER_TESS_EVAL, "gl_PatchVerticesIn", 0, "#TesPatchVerticesIn", 2, nullptr},
        {slmSHADER_TESS_CONTROL, "gl_TessLevelOuter", 0, "#TessLevelOuter", 6, nullptr},
        {slmSHADER_TESS_EVAL, "gl_TessLevelInner", 0, "#TessLevelInner", 7, nullptr},
        {slmSHADER_TESS_CONTROL, "gl_out.gl_Position", 0, "#Position", 24, nullptr},
        {slmSHADER_TESS_CONTROL, "patchDefaultOuterLevel", 0, "#sh_PatchDefaultOuterLevel", 2,
         nullptr},
        {slmSHADER_COMPUTE, "gl_NumWorkGroups", 0, "#num_groups", 2, nullptr},
        {slmSHADER_COMPUTE, "gl_WorkGroupSize", 0, "#WorkGroupSize", 1, nullptr},
        {slmSHADER_COMPUTE, "gl_LocalInvocationIndex", 0, "#LocalInvocationIndex", 0, nullptr},
        {slmSHADER_COMPUTE, "gl_Position", 5, nullptr, 0, nullptr},
        {slmSHADER_FRAGMENT, "gl_NotAVariable", 5, nullptr, 0, nullptr},
    };
    for (const Case &k : cases) {
        // LoadPerCompile is not called: the lookup works without loaded names and ignores the
        // language gates, so desktop names such as gl_Color resolve in this ES compile.
        BuiltinCompiler c(k.kind, kES300, 0x20);
        char buffer[128] = {0};
        // The lookup may write to the name, so it gets a copy and not the string literal. The
        // buffer starts zeroed and its last byte is never copied over, which keeps it terminated.
        std::strncpy(buffer, k.name, sizeof buffer - 1);
        // Both outputs start with values that no case expects, so a failing lookup has to clear
        // them itself to pass.
        const char *symbol = "untouched";
        uint32_t qualifier = 77;
        EXPECT_EQ(slGetBuiltInVariableImplSymbol(c.get(), buffer, &symbol, &qualifier), k.status)
            << k.name;
        if (k.symbol == nullptr)
            EXPECT_EQ(symbol, nullptr) << k.name;
        else
            EXPECT_STREQ(symbol, k.symbol) << k.name;
        EXPECT_EQ(qualifier, k.qualifier) << k.name;
        EXPECT_STREQ(buffer, k.rewritten ? k.rewritten : k.name) << k.name;
    }
    // Kinds without a variable table leave the outputs alone.
    BuiltinCompiler other(6, kES300, 0x20);
    char buffer[] = "gl_Position";
    const char *symbol = "untouched";
    uint32_t qualifier = 77;
    // Status 0 here does not mean that a symbol was found, unlike status 5 for an unknown name. A
    // caller that may pass such a kind has to initialise both outputs beforehand.
    EXPECT_EQ(slGetBuiltInVariableImplSymbol(other.get(), buffer, &symbol, &qualifier), 0);
    EXPECT_STREQ(symbol, "untouched");
    EXPECT_EQ(qualifier, 77u);
}

// ---- redeclarations ---------------------------------------------------------

TEST(Redeclaration, ClipDistanceSizeAndInterpolation) {
    CapsGuard caps;
    // The upper bound for the cases: a length of 8 is still accepted, 9 is not.
    caps.Set(118, 8);
    struct Case {
        int32_t length;
        uint8_t precision;
        bool accepted;
    } cases[] = {{4, slvPRECISION_HIGH, true},
                 {8, slvPRECISION_HIGH, true},
                 {9, slvPRECISION_HIGH, false},
                 {4, slvPRECISION_MEDIUM, false}};
    // Each case redeclares the built-in of a compile of its own: an array
    // takes a size once, so a second sized redeclaration is refused and
    // leaves the first size.
    for (const Case &k : cases) {
        BuiltinCompiler each(slmSHADER_VERTEX, kGL430, 0x10000060, 0x100, 7);
        ASSERT_EQ(each.LoadPerCompile(), 0);
        slsNAME *clip = each.Find("gl_ClipDistance");
        ASSERT_NE(clip, nullptr);
        // Builds a new array type on every call, with qualifier and precision set alike on the
        // element and on the array, so that length and precision are the only things a case
        // varies.
        auto redeclared = [&](int32_t length) {
            slsDATA_TYPE *element = each.Type(T_FLOAT);
            element->qualifier = slvSTORAGE_VARYING_OUT;
            element->precision = k.precision;
            slsDATA_TYPE *type = each.Array(element, length);
            type->qualifier = slvSTORAGE_VARYING_OUT;
            type->precision = k.precision;
            return type;
        };
        slsDATA_TYPE *type = redeclared(k.length);
        // The check only decides; the size changes in the update call, which is made only after
        // the check has accepted the type.
        EXPECT_EQ(_CheckRedeclaredForClipDistance(each.get(), clip, type), k.accepted) << k.length;
        if (k.accepted) {
            EXPECT_EQ(_UpdateRedeclaredForClipDistance(each.get(), clip, type), 0);
            EXPECT_EQ(clip->dataType->arrayLength, k.length);
            // A length of 2 is within the limit, so the refusal comes from the size already taken
            // and not from the bound.
            EXPECT_FALSE(_CheckRedeclaredForClipDistance(each.get(), clip, redeclared(2)))
                << k.length;
            EXPECT_EQ(clip->dataType->arrayLength, k.length);
        }
    }

    BuiltinCompiler c(slmSHADER_VERTEX, kGL430, 0x10000060, 0x100, 7);
    ASSERT_EQ(c.LoadPerCompile(), 0);
    slsNAME *color = c.Find("gl_FrontColor");
    ASSERT_NE(color, nullptr);
    slsDATA_TYPE *flat = nullptr;
    // Cloning the built-in's own type makes interpolation the only difference, so the acceptance
    // below is about that one property.
    ASSERT_EQ(slsDATA_TYPE_Clone(c.get(), color->dataType->qualifier, color->dataType->precision,
                                 color->dataType, &flat),
              0);
    flat->interpolation = slvINTERPOLATION_FLAT;
    EXPECT_TRUE(_CheckRedeclaredForInterpolation(c.get(), color, flat));
    EXPECT_EQ(_UpdateRedeclaredForInterpolation(c.get(), color, flat), 0);
    EXPECT_EQ(color->dataType->interpolation, slvINTERPOLATION_FLAT);
    // Now the precision differs from the built-in as well. Interpolation may be redeclared but
    // precision may not, so the same type that was accepted a moment ago is refused.
    flat->precision = slvPRECISION_LOW;
    EXPECT_FALSE(_CheckRedeclaredForInterpolation(c.get(), color, flat));
}

} // namespace
