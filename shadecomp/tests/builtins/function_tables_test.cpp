// Built-in function tables: row counts, loading per shader kind, gating of
// calls by stage, version and extensions, check functions and dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "../param_names.h"
#include "builtins_fixture.h"

namespace {

// Bit 31 of the first extension mask. Combined with the 0x20 bit it makes the general-table acosh
// bind, and it makes the atrig check function mark its name.
constexpr uint32_t kHwAtrig = 0x80000000u;

// The expected values are literals on purpose. GeneralLoad compares what was loaded with the same
// count constants, so a row added to or dropped from a table still passes there and is noticed
// here. Whoever changes a table has to change its number in this list too.
TEST(FunctionTables, RowCountsPerTable) {
    struct Row {
        const char *table;
        uint32_t count;
        uint32_t expected;
    } rows[] = {
        {"vertex texture", VSBuiltInFunctionCount, 22},
        // 117, and the legacy projective and shadow lookups with a bias
        // that GLSL 1.10 and ESSL 1.00 fragment shaders have (10 rows).
        {"non-vertex texture", NonVSBuiltInFunctionCount, 127},
        {"geometry", GSBuiltInFunctionCount, 4},
        {"common", CommonBuiltInFunctionCount, 923},
        {"shadow extension", ExtensionBuiltInFunctionCount, 2},
        {"intrinsic", CommonIntrinsicBuiltInFunctionCount, 430},
        {"fragment intrinsic", FSIntrinsicBuiltInFunctionCount, 39},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.count, r.expected) << r.table;
}

// Every row's tokens are type-info tokens (or a special type with its
// constructor), so no row is cut short when it is loaded.
TEST(FunctionTables, EveryRowUsesKnownTypes) {
    // The two pointers are the start and the one-past-the-end position of the token array, so the
    // set holds each token that has a type-info entry.
    std::set<uint32_t> known(slBasicBuiltInTypeTokens,
                             slBasicBuiltInTypeTokens + slmBASIC_BUILT_IN_TYPE_COUNT);
    // Shared by both row layouts, which is why it takes the fields one by one instead of a row. A
    // special-type token is turned into an index by subtracting T_SPECIAL_TYPE1, so the first
    // special token needs special[0] to be set and the third needs special[2]. Such a token is
    // accepted as a parameter without being looked up in the known set, but a return type is
    // always looked up.
    auto check = [&](const char *name, uint32_t ret, uint32_t count, const uint32_t *params,
                     const sltCONSTRUCT_SPECIAL_TYPE_FUNC_PTR *special) {
        EXPECT_TRUE(known.count(ret)) << name;
        EXPECT_LE(count, slmMAX_BUILT_IN_PARAMETER_COUNT) << name;
        for (uint32_t k = 0; k < count; k++) {
            if (params[k] >= T_SPECIAL_TYPE1 && params[k] <= T_SPECIAL_TYPE3)
                EXPECT_NE(special[params[k] - T_SPECIAL_TYPE1], nullptr) << name;
            else
                EXPECT_TRUE(known.count(params[k])) << name << " parameter " << k;
        }
    };
    const struct {
        const slsBUILT_IN_FUNCTION *rows;
        uint32_t count;
    } general[] = {{VSBuiltInFunctions, VSBuiltInFunctionCount},
                   {NonVSBuiltInFunctions, NonVSBuiltInFunctionCount},
                   {GSBuiltInFunctions, GSBuiltInFunctionCount},
                   {CommonBuiltInFunctions, CommonBuiltInFunctionCount},
                   {ExtensionBuiltInFunctions, ExtensionBuiltInFunctionCount}};
    for (const auto &t : general)
        for (uint32_t i = 0; i < t.count; i++)
            check(t.rows[i].symbol, t.rows[i].returnType, t.rows[i].paramCount,
                  t.rows[i].paramTypes, t.rows[i].specialType);
    // Intrinsic rows are a different struct with the same field names plus a library name, so they
    // need their own array and loop.
    const struct {
        const slsINTRINSIC_BUILT_IN_FUNCTION *rows;
        uint32_t count;
    } intrinsic[] = {{CommonIntrinsicBuiltInFunctions, CommonIntrinsicBuiltInFunctionCount},
                     {FSIntrinsicBuiltInFunctions, FSIntrinsicBuiltInFunctionCount}};
    for (const auto &t : intrinsic)
        for (uint32_t i = 0; i < t.count; i++) {
            check(t.rows[i].symbol, t.rows[i].returnType, t.rows[i].paramCount,
                  t.rows[i].paramTypes, t.rows[i].specialType);
            // This is an ASSERT because the strncmp on the next line would read through the
            // pointer; a null name has to end the test first.
            ASSERT_NE(t.rows[i].libraryName, nullptr) << t.rows[i].symbol;
            EXPECT_EQ(std::strncmp(t.rows[i].libraryName, "_tlm_", 5), 0) << t.rows[i].libraryName;
        }
}

// Intrinsic rows: kinds, check functions and flags by function.
TEST(FunctionTables, IntrinsicRowAttributes) {
    // Both counters count rows, and an overloaded function has one row per overload, so they are
    // larger than the number of distinct names.
    uint32_t gatherOffsets = 0, evaluateCandidates = 0;
    for (uint32_t i = 0; i < CommonIntrinsicBuiltInFunctionCount; i++) {
        const slsINTRINSIC_BUILT_IN_FUNCTION &r = CommonIntrinsicBuiltInFunctions[i];
        std::string name = r.symbol;
        if (name == "textureGatherOffsets") {
            gatherOffsets++;
            EXPECT_EQ(r.check, &slFuncCheckForTextureGatherOffsets);
            EXPECT_EQ(r.specialType[0], &slConstructIVEC2Array4);
        }
        // rfind with start position 0 can match only at the beginning, so this is a prefix test:
        // imageAtomicAdd and imageAtomicXor both enter the branch, while imageLoad does not.
        if (name.rfind("imageAtomic", 0) == 0) {
            EXPECT_EQ(r.intrinsicKind, 81u);
            // Both low flag bits have to be set; a row with just one of them gives 1 or 2 after
            // the mask and fails.
            EXPECT_EQ(r.flags & 0x3, 0x3) << name;
            EXPECT_EQ(r.paramMemoryAccess[0], 1u);
        }
        if (name == "imageLoad") {
            EXPECT_EQ(r.paramMemoryAccess[0], 8u);
        }
        if (name == "imageStore") {
            EXPECT_EQ(r.paramMemoryAccess[0], 16u);
        }
        if (name.rfind("noise", 0) == 0) {
            EXPECT_EQ(r.check, &slFuncCheckForNoiseIntrinsic);
        }
        // The set is static, so it is built once and not again for each row. The lookup is by
        // whole name: atan counts, but a longer name that merely starts with it does not. The 14
        // names together account for 54 rows.
        static const std::set<std::string> folded = {"tan",
                                                     "asin",
                                                     "acos",
                                                     "acosh",
                                                     "atan",
                                                     "round",
                                                     "roundEven",
                                                     "packUnorm2x16",
                                                     "packSnorm2x16",
                                                     "unpackUnorm2x16",
                                                     "unpackSnorm2x16",
                                                     "packHalf2x16",
                                                     "unpackHalf2x16",
                                                     "reflect"};
        if (folded.count(name))
            evaluateCandidates++;
    }
    // Without this total the expectations inside the textureGatherOffsets branch would pass
    // unnoticed if no row had that name.
    EXPECT_EQ(gatherOffsets, 21u);
    EXPECT_EQ(evaluateCandidates, 54u);
}

// A shader kind and the number of function names that must exist in the built-in space once its
// tables are loaded.
struct KindCase {
    uint32_t kind;
    uint32_t functions;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as KindCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const KindCase &c, std::ostream *os) {
    *os << "kind " << c.kind << ", " << c.functions << " functions";
}

class GeneralLoad : public ::testing::TestWithParam<KindCase> {};

// The mask 0x20 enables few functions, yet the totals include each row of the kind's tables.
// EmitVertex, for example, cannot be called with this mask in a geometry shader but is still
// counted. Gating therefore happens when a call is bound, not when the tables are loaded.
TEST_P(GeneralLoad, LoadsEveryRowOfTheKindsTables) {
    BuiltinCompiler c(GetParam().kind, kES300, 0x20);
    ASSERT_EQ(c.loadStatus, 0);
    EXPECT_EQ(c.CountNames(slvNAME_FUNCTION), GetParam().functions);
    // Every intrinsic name carries the intrinsic flag and its library name.
    FOR_EACH_BUILTIN_NAME(c.builtin, name) {
        if (name->type != slvNAME_FUNCTION)
            continue;
        EXPECT_NE(name->u.funcInfo.localSpace, nullptr);
        // The implication runs one way: a name with a library name must have the intrinsic flag,
        // while names without one, such as those from the general tables, are not tested for it.
        if (name->u.funcInfo.libraryName != nullptr) {
            EXPECT_TRUE(name->u.funcInfo.funcFlags & slvFUNC_FLAG_INTRINSIC);
        }
    }
}

// Rows that each kind loads. With the counts pinned above this is 923 + 2 + 430 = 1355.
const uint32_t kCommon = CommonBuiltInFunctionCount + ExtensionBuiltInFunctionCount +
                         CommonIntrinsicBuiltInFunctionCount;
// Vertex has its own texture table and the other kinds share the non-vertex one. With kCommon at
// 1355 the totals are 22 + 1355 = 1377 for vertex, 127 + 1355 = 1482 for compute and tessellation
// control, 1482 + 39 = 1521 for fragment and 1482 + 4 = 1486 for geometry.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GeneralLoad,
    ::testing::Values(KindCase{slmSHADER_VERTEX, VSBuiltInFunctionCount + kCommon},
                      KindCase{slmSHADER_FRAGMENT, NonVSBuiltInFunctionCount + kCommon +
                                                       FSIntrinsicBuiltInFunctionCount},
                      KindCase{slmSHADER_COMPUTE, NonVSBuiltInFunctionCount + kCommon},
                      KindCase{slmSHADER_TESS_CONTROL, NonVSBuiltInFunctionCount + kCommon},
                      KindCase{slmSHADER_GEOMETRY,
                               NonVSBuiltInFunctionCount + GSBuiltInFunctionCount + kCommon}),
    [](const ::testing::TestParamInfo<KindCase> &info) {
        return CaseName("kind" + std::to_string(info.param.kind), info.index);
    });

// A plain TEST can share the name GeneralLoad with the parameterized class because the
// parameterized suite is registered under its prefix, as Kinds/GeneralLoad. The cases vary one
// factor at a time: element 2 has precision 2 in a fragment shader and 3 in a vertex shader under
// api 4, and element 4 in a fragment shader goes from 0 under api 4 to 3 under api 7.
TEST(GeneralLoad, DefaultPrecisionsPerKind) {
    struct Case {
        uint32_t kind;
        uint32_t api;
        uint32_t element;
        uint8_t precision;
    } cases[] = {
        {slmSHADER_FRAGMENT, 4, 2, 2}, {slmSHADER_FRAGMENT, 4, 4, 0},
        {slmSHADER_FRAGMENT, 7, 4, 3}, {slmSHADER_FRAGMENT, 4, 48, 1},
        {slmSHADER_VERTEX, 4, 2, 3},   {slmSHADER_VERTEX, 4, 72, 3},
        {slmSHADER_VERTEX, 7, 48, 0},  {slmSHADER_VERTEX, 4, 7, 1},
    };
    for (const Case &k : cases) {
        BuiltinCompiler c(k.kind, k.api == 7 ? kGL430 : kES300, 0x20, 0, k.api);
        ASSERT_EQ(c.loadStatus, 0);
        EXPECT_EQ(c.builtin->defaultPrecision[k.element], k.precision)
            << "kind " << k.kind << " api " << k.api << " element " << k.element;
    }
}

// ---- gating ---------------------------------------------------------------

struct GateCase {
    // Serves both as the failure text and as the source of the generated test name.
    const char *what;
    uint32_t kind;
    // First extension and version mask. Its 0x10000000 bit also makes BindsOrFails create the
    // compiler with kGL430 instead of kES300.
    uint32_t ext1;
    uint32_t ext2;
    // Selects the argument list in GateCall and is also the name expected in the error message, so
    // it must be spelled exactly like the built-in.
    const char *function;
    int32_t status;
};

void PrintTo(const GateCase &c, std::ostream *os) {
    *os << c.what;
}

class Gating : public ::testing::TestWithParam<GateCase> {};

// Gives each function arguments that fit one of its overloads, so that a failed bind is due to
// gating and not to a type mismatch. Names without a branch, such as ftransform, EmitVertex and
// barrier, are called with no arguments; a new case for a function with parameters needs a branch
// here.
sloIR_POLYNARY_EXPR *GateCall(BuiltinCompiler &c, const std::string &f) {
    if (f == "texture2DLod")
        return c.Call("texture2DLod", {c.Var("s", T_SAMPLER2D, slvSTORAGE_UNIFORM), c.Value(T_VEC2),
                                       c.Value(T_FLOAT)});
    if (f == "texture1DArray")
        return c.Call("texture1DArray",
                      {c.Var("s", T_SAMPLER1DARRAY, slvSTORAGE_UNIFORM), c.Value(T_VEC2)});
    if (f == "dFdx")
        return c.Call("dFdx", {c.Value(T_VEC3)});
    if (f == "shadow2DEXT")
        return c.Call("shadow2DEXT",
                      {c.Var("s", T_SAMPLER2DSHADOW, slvSTORAGE_UNIFORM), c.Value(T_VEC3)});
    if (f == "EmitStreamVertex")
        return c.Call("EmitStreamVertex", {c.Value(T_INT)});
    if (f == "sinh")
        return c.Call("sinh", {c.Value(T_FLOAT)});
    if (f == "imageLoad")
        return c.Call("imageLoad", {c.Var("i", T_IMAGE2D, slvSTORAGE_UNIFORM), c.Value(T_IVEC2)});
    return c.Call(f.c_str(), {});
}

TEST_P(Gating, BindsOrFails) {
    const GateCase &g = GetParam();
    // The language version does not follow the level named in a case. The 0x40 cases are also
    // created with kES300, so sinh failing with 0x40 and binding with 0x20 is decided by the mask
    // alone.
    BuiltinCompiler c(g.kind, g.ext1 & 0x10000000u ? kGL430 : kES300, g.ext1, g.ext2);
    ASSERT_EQ(c.loadStatus, 0);
    sloIR_POLYNARY_EXPR *call = GateCall(c, g.function);
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), g.status) << g.what;
    if (g.status == 0) {
        ASSERT_NE(call->funcName, nullptr);
        EXPECT_TRUE(call->funcName->isBuiltIn);
    } else {
        EXPECT_NE(c.Log().find(std::string("function: '") + g.function +
                               "' does not have a corresponding declaration"),
                  std::string::npos)
            << c.Log();
    }
}

// Many cases come in pairs that differ by a single bit: dFdx fails with 0x40 and binds with 0x41,
// and shadow2DEXT fails with 0x40 and binds with 0xc0. The cases with nearly or fully set masks in
// the wrong stage show that no extension makes up for the stage. EmitVertex can be enabled through
// either mask, by 0x104000 in the first or 0x40 in the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, Gating,
    ::testing::Values(
        GateCase{"texture2DLod in an ES 1.00 vertex shader", slmSHADER_VERTEX, 0x40, 0,
                 "texture2DLod", 0},
        GateCase{"texture2DLod in a fragment shader", slmSHADER_FRAGMENT, 0x40, 0, "texture2DLod",
                 -2001},
        GateCase{"texture2DLod with shader_texture_lod", slmSHADER_FRAGMENT, 0x40, 0x10000,
                 "texture2DLod", 0},
        GateCase{"ftransform in an ES vertex shader", slmSHADER_VERTEX, 0x20, 0, "ftransform", 0},
        GateCase{"ftransform outside vertex", slmSHADER_FRAGMENT, 0x7fffffff, 0xffffffff,
                 "ftransform", -2001},
        GateCase{"EmitVertex with EXT_geometry_shader", slmSHADER_GEOMETRY, 0x104000, 0,
                 "EmitVertex", 0},
        GateCase{"EmitVertex with ARB_geometry_shader4", slmSHADER_GEOMETRY, 0x20, 0x40,
                 "EmitVertex", 0},
        GateCase{"EmitVertex without extension", slmSHADER_GEOMETRY, 0x20, 0, "EmitVertex", -2001},
        GateCase{"EmitVertex in a vertex shader", slmSHADER_VERTEX, 0xffffffff, 0xffffffff,
                 "EmitVertex", -2001},
        GateCase{"EndPrimitive in a fragment shader", slmSHADER_FRAGMENT, 0xffffffff, 0xffffffff,
                 "EndPrimitive", -2001},
        GateCase{"EmitStreamVertex on desktop geometry", slmSHADER_GEOMETRY, 0x10000000, 0,
                 "EmitStreamVertex", 0},
        GateCase{"dFdx in ES 1.00 without derivatives", slmSHADER_FRAGMENT, 0x40, 0, "dFdx", -2001},
        GateCase{"dFdx with OES_standard_derivatives", slmSHADER_FRAGMENT, 0x41, 0, "dFdx", 0},
        GateCase{"dFdx in a vertex shader", slmSHADER_VERTEX, 0xffffffff, 0, "dFdx", -2001},
        GateCase{"sinh in ES 1.00", slmSHADER_VERTEX, 0x40, 0, "sinh", -2001},
        GateCase{"sinh in ES 3.00", slmSHADER_VERTEX, 0x20, 0, "sinh", 0},
        GateCase{"texture1DArray without EXT_texture_array", slmSHADER_FRAGMENT, 0x40, 0,
                 "texture1DArray", -2001},
        GateCase{"texture1DArray with EXT_texture_array", slmSHADER_FRAGMENT, 0x44, 0,
                 "texture1DArray", 0},
        GateCase{"shadow2DEXT without the extension", slmSHADER_FRAGMENT, 0x40, 0, "shadow2DEXT",
                 -2001},
        GateCase{"shadow2DEXT with EXT_shadow_samplers", slmSHADER_FRAGMENT, 0xc0, 0, "shadow2DEXT",
                 0},
        GateCase{"imageLoad in ES 3.00", slmSHADER_COMPUTE, 0x20, 0, "imageLoad", -2001},
        GateCase{"imageLoad in ES 3.10", slmSHADER_COMPUTE, 0x220, 0, "imageLoad", 0},
        GateCase{"barrier in ES 3.10", slmSHADER_COMPUTE, 0x220, 0, "barrier", 0}),
    [](const ::testing::TestParamInfo<GateCase> &info) {
        // GoogleTest allows only letters, digits and underscores in parameter names and requires
        // them to be unique, while these descriptions contain spaces and dots, so they go through
        // CaseName together with the index.
        return CaseName(info.param.what, info.index);
    });

// The image atomics need GL_OES_shader_image_atomic besides their table gate:
// a call of one is refused with -13 while the extension is off.
TEST(Gating, ImageAtomicsNeedTheirExtension) {
    struct Case {
        const char *function;
        uint32_t ext1;
        int32_t status;
    } cases[] = {
        {"imageAtomicAdd", 0x220, -13},
        {"imageAtomicCompSwap", 0x220, -13},
        {"imageAtomicExchange", 0x1220, 0},
        {"imageAtomicXor", 0x1220, 0},
        {"imageLoad", 0x220, 0},
        {"atomicAdd", 0x220, 0},
    };
    for (const Case &k : cases) {
        BuiltinCompiler c(slmSHADER_COMPUTE, kES300, k.ext1);
        // No call is bound here. The name is first mapped to the extension bits it needs and that
        // mask is then tested against the compiler. imageAtomicAdd needs 0x1000, which 0x220
        // lacks, so the result is -13; 0x1220 contains it and gives 0.
        EXPECT_EQ(sloCOMPILER_ExtensionRequirementEnabled(
                      c.get(), slGetBuiltinFunctionExtension(k.function)),
                  k.status)
            << k.function;
    }
    EXPECT_EQ(slGetBuiltinFunctionExtension("imageAtomicMin"), 0x1000u);
    // The bare prefix yields no requirement, so the lookup does not accept just anything that
    // starts like an image atomic.
    EXPECT_EQ(slGetBuiltinFunctionExtension("imageAtomic"), 0u);
    EXPECT_EQ(slGetBuiltinFunctionExtension(nullptr), 0u);
}

// acosh of the general table is the hardware form: it needs both the
// hardware inverse-trigonometry bit and the ES 3.00 level; otherwise the
// library form of the intrinsic table binds.
TEST(Gating, AcoshHardwareFormNeedsAllItsBits) {
    // The last case has the hardware bit but 0x40 in place of 0x20. That rules out the hardware
    // form and the library form alike, so nothing binds and the hardware field is not looked at.
    struct Case {
        uint32_t ext1;
        int32_t status;
        bool hardware;
    } cases[] = {
        {kHwAtrig | 0x20, 0, true},
        {0x20, 0, false},
        {kHwAtrig | 0x40, -2001, false},
    };
    for (const Case &k : cases) {
        BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, k.ext1);
        sloIR_POLYNARY_EXPR *call = c.Call("acosh", {c.Value(T_FLOAT)});
        ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), k.status) << std::hex << k.ext1;
        if (k.status == 0) {
            // The flags tell which table the bound row came from: the hardware form has an
            // EXTENSION_ALL bit and no INTRINSIC flag, the library form the reverse. Testing both
            // also catches a name that has both or neither.
            EXPECT_EQ((call->funcName->u.funcInfo.funcFlags & slvFUNC_FLAG_EXTENSION_ALL) != 0,
                      k.hardware);
            EXPECT_EQ((call->funcName->u.funcInfo.funcFlags & slvFUNC_FLAG_INTRINSIC) != 0,
                      !k.hardware);
        }
    }
}

// ---- check functions ------------------------------------------------------

TEST(CheckFunctions, InterpolateAtNeedsAFragmentInput) {
    struct Case {
        const char *what;
        uint8_t storage;
        uint32_t token;
        uint8_t auxiliary;
        int32_t status;
    } cases[] = {
        {"varying input", slvSTORAGE_VARYING_IN, T_VEC4, 0, 0},
        {"centroid input", slvSTORAGE_VARYING_IN, T_VEC2, slvAUXILIARY_CENTROID, 0},
        {"uniform", slvSTORAGE_UNIFORM, T_VEC4, 0, -2001},
        {"local", slvSTORAGE_NONE, T_VEC3, 0, -2001},
    };
    for (const Case &k : cases) {
        // Each case gets a fresh compiler because stateFlags belongs to the compiler: a bit set by
        // the centroid case would otherwise still be there in the cases after it.
        BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, 0x80020);
        sloIR_BASE *v = c.Var("v", k.token, k.storage, k.auxiliary);
        sloIR_POLYNARY_EXPR *call = c.Call("interpolateAtCentroid", {v});
        EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), k.status) << k.what;
        // Binding has side effects on success. The check marks the type of the variable's name as
        // used for interpolation, and for a centroid input it also sets a state flag on the
        // compiler; a plain varying must leave that flag clear.
        slsDATA_TYPE *type = reinterpret_cast<sloIR_VARIABLE *>(v)->name->dataType;
        if (k.status == 0) {
            EXPECT_TRUE(type->qualifierFlags & slmQUALIFIER_FLAG_INTERPOLATE_USED) << k.what;
            EXPECT_EQ((c->stateFlags & slvSTATE_INTERPOLATE_AT) != 0,
                      k.auxiliary == slvAUXILIARY_CENTROID)
                << k.what;
        } else {
            EXPECT_NE(c.Log().find("The first argument of interpolateAtCentroid must be a input of "
                                   "a fragment shader."),
                      std::string::npos)
                << c.Log();
        }
    }
}

TEST(CheckFunctions, InterpolateAtWalksSubscriptsToTheInput) {
    BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, 0x80020);
    sloIR_BASE *v = c.Var("v", T_VEC4, slvSTORAGE_VARYING_IN);
    sloIR_BINARY_EXPR *sub = nullptr;
    slsDATA_TYPE *floatType = c.Type(T_FLOAT);
    // The subscript node is built by hand, so its type is set by hand as well: a float that keeps
    // the storage qualifier of the vec4 input, as an element of that input has.
    floatType->qualifier = slvSTORAGE_VARYING_IN;
    sloIR_BINARY_EXPR_Construct(c.get(), 4, 0, 0, slvBINARY_SUBSCRIPT, v, c.Value(T_INT), &sub);
    sub->exprBase.dataType = floatType;
    sloIR_POLYNARY_EXPR *call =
        c.Call("interpolateAtSample", {&sub->exprBase.base, c.Value(T_INT)});
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0) << c.Log();
    // Not a fragment shader: the functions do not exist.
    BuiltinCompiler vs(slmSHADER_VERTEX, kES300, 0xffffffff);
    sloIR_POLYNARY_EXPR *vcall = vs.Call("interpolateAtCentroid", {vs.Value(T_VEC4)});
    EXPECT_EQ(sloCOMPILER_BindFuncCall(vs.get(), vcall), -2001);
}

TEST(CheckFunctions, AtrigAndNoiseMarkTheName) {
    BuiltinCompiler hw(slmSHADER_FRAGMENT, kES300, 0x20 | kHwAtrig);
    slsNAME *asinName = nullptr;
    // Several names are called asin, one per overload and table form, so a lookup by name alone
    // might return one without a check function. There is no break, so the last match is kept; any
    // overload will do, since the check is called directly with the name and without a call node.
    FOR_EACH_BUILTIN_NAME(hw.builtin, name) {
        if (std::strcmp(name->symbol, "asin") == 0 && name->u.funcInfo.checkFunc != nullptr)
            asinName = name;
    }
    ASSERT_NE(asinName, nullptr);
    EXPECT_EQ(slFuncCheckForAtrigAsIntrinsic(hw.get(), asinName, nullptr), 0);
    EXPECT_TRUE(asinName->u.funcInfo.funcFlags & slvFUNC_FLAG_INTRINSIC_AS_NORMAL);

    BuiltinCompiler sw(slmSHADER_FRAGMENT, kES300, 0x20);
    slsNAME *asinSw = sw.Find("asin", slvNAME_FUNCTION);
    ASSERT_NE(asinSw, nullptr);
    // Snapshot for the case without the hardware bit, where the check must succeed and leave the
    // flags exactly as they were.
    uint16_t before = asinSw->u.funcInfo.funcFlags;
    EXPECT_EQ(slFuncCheckForAtrigAsIntrinsic(sw.get(), asinSw, nullptr), 0);
    EXPECT_EQ(asinSw->u.funcInfo.funcFlags, before);

    struct Case {
        uint32_t version;
        uint32_t api;
        bool marked;
    } noise[] = {{0x04040100, 7, true}, {0x04030100, 7, false}, {kES300, 4, false}};
    for (const Case &k : noise) {
        BuiltinCompiler c(slmSHADER_FRAGMENT, k.version, 0x10000000, 0, k.api);
        // Set again after construction so that the check function reads exactly the version of
        // this case.
        c->langVersion = k.version;
        slsNAME *n = c.Find("noise1", slvNAME_FUNCTION);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(slFuncCheckForNoiseIntrinsic(c.get(), n, nullptr), 0);
        EXPECT_EQ((n->u.funcInfo.funcFlags & slvFUNC_FLAG_INTRINSIC_AS_NORMAL) != 0, k.marked)
            << std::hex << k.version;
    }
}

TEST(CheckFunctions, TextureGatherOffsetsNeedConstantOffsets) {
    BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, 0x8220);
    slsDATA_TYPE *offsets = nullptr;
    // This is the constructor that the table rows hold in specialType[0], so the type examined
    // here is the parameter type a real textureGatherOffsets row gets.
    ASSERT_EQ(slConstructIVEC2Array4(c.get(), &offsets), 0);
    EXPECT_EQ(offsets->arrayLength, 4);
    EXPECT_EQ(offsets->qualifier, slvSTORAGE_IN);
    EXPECT_EQ(offsets->type, static_cast<uint32_t>(T_IVEC2));

    // Eight words fill four ivec2 elements of two components each.
    sloIR_CONSTANT *constant = c.Const(offsets, {0, 0, 1, 1, 2, 2, 3, 3});
    sloIR_POLYNARY_EXPR *ok =
        c.Call("textureGatherOffsets", {c.Var("s", T_SAMPLER2D, slvSTORAGE_UNIFORM),
                                        c.Value(T_VEC2), &constant->exprBase.base});
    EXPECT_EQ(slFuncCheckForTextureGatherOffsets(c.get(), nullptr, ok), 0);

    slsDATA_TYPE *arrayType = nullptr;
    sloCOMPILER_CreateArrayDataType(c.get(), c.Type(T_IVEC2), 4, &arrayType);
    sloIR_BASE *variable = c.Var("o", T_IVEC2, slvSTORAGE_UNIFORM);
    // Replaces just the type of the expression, so the argument has the right shape, an array of
    // four ivec2, but is a uniform and not a constant. That leaves the missing constness as the
    // reason for the error.
    reinterpret_cast<sloIR_VARIABLE *>(variable)->exprBase.dataType = arrayType;
    slsNAME *fn = c.Find("textureGatherOffsets", slvNAME_FUNCTION);
    ASSERT_NE(fn, nullptr);
    sloIR_POLYNARY_EXPR *bad =
        c.Call("textureGatherOffsets",
               {c.Var("t", T_SAMPLER2D, slvSTORAGE_UNIFORM), c.Value(T_VEC2), variable});
    EXPECT_EQ(slFuncCheckForTextureGatherOffsets(c.get(), fn, bad), -2001);
    EXPECT_NE(c.Log().find("textureGatherOffsets"), std::string::npos);
    // A call without an array of four passes.
    sloIR_POLYNARY_EXPR *none = c.Call("textureGatherOffsets", {c.Value(T_VEC2)});
    EXPECT_EQ(slFuncCheckForTextureGatherOffsets(c.get(), fn, none), 0);
}

// ---- dispatch -------------------------------------------------------------

int32_t EvaluateOnes(sloCOMPILER *compiler, uint32_t count, sloIR_CONSTANT **operands,
                     sloIR_CONSTANT *result) {
    (void)operands;
    // Produces one word more than there are operands: a call with one operand gives two words,
    // enough for the vec2 result of sin. The result constant is created by the caller and the
    // callback just appends values to it.
    std::vector<uint32_t> words(count + 1, 1u);
    return sloIR_CONSTANT_AddValues(compiler, result, static_cast<uint32_t>(words.size()),
                                    words.data());
}
int32_t EvaluateFails(sloCOMPILER *, uint32_t, sloIR_CONSTANT **, sloIR_CONSTANT *) {
    // A value unlike the other status codes used here, so the test can tell that the dispatcher
    // passes it on unchanged.
    return -17;
}
int32_t GenerateSeven(sloCOMPILER *, sloCODE_GENERATOR *, sloIR_POLYNARY_EXPR *, uint32_t count,
                      slsGEN_CODE_PARAMETERS *, void *) {
    // Mixes the count into the return value, so that 3 operands give 10 and the test proves that
    // both the count and the result pass through.
    return static_cast<int32_t>(count) + 7;
}

TEST(Dispatch, EvaluateAndGenerate) {
    BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, 0x20);
    sloIR_POLYNARY_EXPR *call = c.Call("sin", {c.Value(T_VEC2)});
    // Binding has to come first, because the callbacks are read from the function name that it
    // attaches to the call.
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    sloIR_CONSTANT *operand = c.Const(T_VEC2, {0, 0});

    // Without callbacks nothing folds and code generation refuses the call.
    sloIR_CONSTANT *result = reinterpret_cast<sloIR_CONSTANT *>(1);
    call->funcName->u.funcInfo.evaluateFunc = nullptr;
    call->funcName->u.funcInfo.genCodeFunc = nullptr;
    EXPECT_EQ(slEvaluateBuiltInFunction(c.get(), call, 1, &operand, &result), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(slGenBuiltInFunctionCode(c.get(), nullptr, call, 1, nullptr, nullptr), -2001);

    // Callbacks are stored under one generic pointer type and have to be called through their real
    // signature. The parameter lists of the three helpers above must therefore match what the
    // dispatcher casts to; the cast hides any mismatch from the compiler.
    call->funcName->u.funcInfo.evaluateFunc = reinterpret_cast<sltBUILT_IN_FUNC_PTR>(&EvaluateOnes);
    call->funcName->u.funcInfo.genCodeFunc = reinterpret_cast<sltBUILT_IN_FUNC_PTR>(&GenerateSeven);
    ASSERT_EQ(slEvaluateBuiltInFunction(c.get(), call, 1, &operand, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->exprBase.dataType->qualifier, slvSTORAGE_CONST);
    EXPECT_EQ(result->exprBase.base.lineNo, 9u);
    EXPECT_EQ(c.Words(result), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(slGenBuiltInFunctionCode(c.get(), nullptr, call, 3, nullptr, nullptr), 10);

    call->funcName->u.funcInfo.evaluateFunc =
        reinterpret_cast<sltBUILT_IN_FUNC_PTR>(&EvaluateFails);
    // Preset again, since a failing callback must also leave the output null, so that no
    // half-built constant reaches the caller.
    result = reinterpret_cast<sloIR_CONSTANT *>(1);
    EXPECT_EQ(slEvaluateBuiltInFunction(c.get(), call, 1, &operand, &result), -17);
    EXPECT_EQ(result, nullptr);
}

// texture2D has no evaluate function: the fold entry leaves the call alone.
TEST(Dispatch, TextureCallIsNeverFolded) {
    BuiltinCompiler c(slmSHADER_FRAGMENT, kES100, 0x40);
    sloIR_POLYNARY_EXPR *call =
        c.Call("texture2D", {c.Var("s", T_SAMPLER2D, slvSTORAGE_UNIFORM), c.Value(T_VEC2)});
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    sloIR_CONSTANT *out = nullptr;
    // A zero status with a null output means that nothing was folded, which is not an error; the
    // caller has to test the output and not just the status.
    EXPECT_EQ(sloIR_POLYNARY_EXPR_EvaluateBuiltIn(c.get(), call, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(Loader, MissingTablesAndEmptyTables) {
    BuiltinCompiler c(slmSHADER_VERTEX, kES300, 0x20);
    slsBASIC_BUILT_IN_TYPE_INFO *infos = nullptr;
    ASSERT_EQ(_ConstructBasicBuiltInTypeInfos(c.get(), &infos), 0);
    EXPECT_EQ(_LoadBuiltInFunctions(c.get(), nullptr, 1, CommonBuiltInFunctions), -1);
    EXPECT_EQ(_LoadBuiltInFunctions(c.get(), infos, 1, nullptr), -1);
    EXPECT_EQ(_LoadIntrinsicBuiltInFunctions(c.get(), infos, 0, CommonIntrinsicBuiltInFunctions),
              0);
    // A row whose return token is not a type-info token ends the table.
    slsBUILT_IN_FUNCTION rows[2] = {CommonBuiltInFunctions[0], CommonBuiltInFunctions[1]};
    // Changes a local copy, so the shared table stays intact for other tests. The second row is
    // still valid, and since the name count does not move, loading stops at the bad row instead of
    // skipping it.
    rows[0].returnType = T_STRUCT;
    uint32_t before = c.CountNames(slvNAME_FUNCTION);
    // Makes the built-in space the current one, so that a row loaded by mistake would land among
    // the names being counted.
    c->currentSpace = c.builtin;
    EXPECT_EQ(_LoadBuiltInFunctions(c.get(), infos, 2, rows), 0);
    EXPECT_EQ(c.CountNames(slvNAME_FUNCTION), before);
    // The four shared types of an entry.
    const slsBASIC_BUILT_IN_TYPE_INFO *vec3 = _GetBuiltInTypeInfo(infos, T_VEC3);
    ASSERT_NE(vec3, nullptr);
    EXPECT_EQ(vec3->inType->qualifier, slvSTORAGE_IN);
    EXPECT_EQ(vec3->anypType->precision, slvPRECISION_ANY);
    EXPECT_EQ(vec3->inAnypType->qualifier, slvSTORAGE_IN);
    EXPECT_EQ(vec3->inAnypType->precision, slvPRECISION_ANY);
    EXPECT_EQ(_GetBuiltInTypeInfo(infos, T_STRUCT), nullptr);
    _DestroyBasicBuiltInTypeInfos(c.get(), infos);
}

// The per-compile table makes a plain type on first use only, the same one
// for every later use, equal to the full table's; other tokens get none.
TEST(Loader, LazyTableMakesEachPlainTypeOnce) {
    BuiltinCompiler c(slmSHADER_FRAGMENT, kES300, 0x20);
    slsBASIC_BUILT_IN_TYPE_INFO *full = nullptr;
    slsBASIC_BUILT_IN_TYPE_INFO *lazy = nullptr;
    ASSERT_EQ(_ConstructBasicBuiltInTypeInfos(c.get(), &full), 0);
    ASSERT_EQ(_ConstructLazyBuiltInTypeInfos(c.get(), &lazy), 0);
    for (uint32_t i = 0; i < slmBASIC_BUILT_IN_TYPE_COUNT; ++i) {
        EXPECT_EQ(lazy[i].type, full[i].type);
        // The tokens are filled in from the start, so an entry can be found before its type has
        // been made.
        EXPECT_EQ(lazy[i].normalType, nullptr);
    }
    slsDATA_TYPE *first = nullptr;
    slsDATA_TYPE *again = nullptr;
    ASSERT_EQ(_BuiltInPlainType(c.get(), lazy, T_IVEC3, &first), 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(_BuiltInPlainType(c.get(), lazy, T_IVEC3, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_TRUE(slsDATA_TYPE_IsEqual(first, _GetBuiltInTypeInfo(full, T_IVEC3)->normalType));
    // Precision and qualifier are compared separately, so the test does not depend on whether
    // slsDATA_TYPE_IsEqual takes them into account.
    EXPECT_EQ(first->precision, _GetBuiltInTypeInfo(full, T_IVEC3)->normalType->precision);
    EXPECT_EQ(first->qualifier, _GetBuiltInTypeInfo(full, T_IVEC3)->normalType->qualifier);
    // Another junk start value: a token without an entry has to overwrite it with null and still
    // report success.
    slsDATA_TYPE *none = reinterpret_cast<slsDATA_TYPE *>(0x10);
    ASSERT_EQ(_BuiltInPlainType(c.get(), lazy, T_STRUCT, &none), 0);
    EXPECT_EQ(none, nullptr);
    // Only the T_IVEC3 entry has had its plain type made, so this also runs the destroy function
    // over entries whose type is still null.
    _DestroyBasicBuiltInTypeInfos(c.get(), lazy);
    _DestroyBasicBuiltInTypeInfos(c.get(), full);
}

} // namespace
