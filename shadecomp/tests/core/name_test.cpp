// Names and name spaces: declarations and lookups, the function
// redeclaration rules per language, overload resolution, the reserved
// "gl_" names, scopes and the symbol-table dump.
#include <gtest/gtest.h>

#include "../param_names.h"
#include "core_fixture.h"

namespace {

// A function name in the global space with the given parameter types (and
// parameter storage qualifiers); `defined` marks a body.
slsNAME *Function(CoreCompiler &c, const char *symbol, slsDATA_TYPE *result,
                  std::initializer_list<slsDATA_TYPE *> params, bool defined = false,
                  uint32_t builtIn = 0, slsNAME_SPACE *space = nullptr, uint16_t flags = 0) {
    // Leaving out the space puts the function in the global space. A built-in candidate therefore
    // needs both c.builtin as its space and a nonzero builtIn, because neither one implies the
    // other here.
    slsNAME_SPACE *target = space ? space : c.global;
    slsNAME *f = c.Name(symbol, slvNAME_FUNCTION, result, target, builtIn);
    EXPECT_NE(f, nullptr);
    slsNAME_SPACE *local = nullptr;
    // The parameters live in a function space whose parent is the space that holds the function.
    // Later tests read them back through localSpace->names.next, so a function without this space
    // would have no parameter list to compare or count.
    slsNAME_SPACE_Construct(c.get(), f->symbol, target, slvNAME_SPACE_FUNCTION, &local);
    f->u.funcInfo.localSpace = local;
    int i = 0;
    for (slsDATA_TYPE *p : params) {
        // Parameters are named by position, so a list of two types gives p0 and p1. Two
        // declarations built from equal lists therefore agree in parameter names as well as types.
        std::string name = std::string("p") + std::to_string(i++);
        c.Name(name.c_str(), slvNAME_PARAMETER, p, local);
    }
    // The flags are assigned rather than merged, so the result is exactly what the caller passed,
    // plus the defined bit when a body is wanted.
    f->u.funcInfo.funcFlags = flags | (defined ? slvFUNC_FLAG_DEFINED : 0);
    return f;
}

// Changes the type object that c.Type hands out and returns that same object, so the caller can go
// on editing it. The tests need separate objects from separate c.Type calls: the qualifier case
// marks one T_INT as inout and then compares it with an unmarked T_INT.
slsDATA_TYPE *Qualified(CoreCompiler &c, uint32_t token, uint8_t qualifier) {
    slsDATA_TYPE *t = c.Type(token);
    t->qualifier = qualifier;
    return t;
}

TEST(NameDeclaration, SameScopeRedefinitionIsReportedNestedScopeHides) {
    CoreCompiler c;
    slsNAME *outer = c.Name("a", slvNAME_VARIABLE, c.Type(T_FLOAT));
    ASSERT_NE(outer, nullptr);
    slsNAME *dup = nullptr;
    // The position arguments 7 and 2 come back as the "(7:2)" prefix of the message. The type
    // differs from the first declaration (int against float), so the clash is one of symbol and
    // space, not of type.
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.global, 7, 2, slvNAME_VARIABLE, c.Type(T_INT),
                                       c.Intern("a"), 0, {0, 0}, 1, &dup),
              slvSTATUS_COMPILE_ERROR);
    EXPECT_STREQ(c.Log(), "(7:2) : error : redefined identifier: 'a'\n");

    // Creating a name space also makes it the current one. That is why the next call, which takes
    // no space argument, declares its "a" inside the block and does not collide with the global
    // "a".
    slsNAME_SPACE *block = nullptr;
    ASSERT_EQ(sloCOMPILER_CreateNameSpace(c.get(), nullptr, slvNAME_SPACE_UNNAMED, &block), 0);
    slsNAME *inner = nullptr;
    ASSERT_EQ(sloCOMPILER_CreateName(c.get(), 8, 0, slvNAME_VARIABLE, c.Type(T_INT), c.Intern("a"),
                                     0, 1, &inner),
              0);
    slsNAME *found = nullptr;
    ASSERT_EQ(sloCOMPILER_SearchName(c.get(), c.Intern("a"), true, &found), 0);
    EXPECT_EQ(found, inner);
    EXPECT_TRUE(slNameIsLocal(c.get(), inner));
    EXPECT_FALSE(slNameIsLocal(c.get(), outer));
    ASSERT_EQ(sloCOMPILER_PopCurrentNameSpace(c.get(), nullptr), 0);
    ASSERT_EQ(sloCOMPILER_SearchName(c.get(), c.Intern("a"), true, &found), 0);
    EXPECT_EQ(found, outer);
    // A failed search also clears the out pointer: found still held outer from the search before,
    // and is null afterwards.
    EXPECT_EQ(sloCOMPILER_SearchName(c.get(), c.Intern("zz"), true, &found), slvSTATUS_NOT_FOUND);
    EXPECT_EQ(found, nullptr);
}

TEST(NameDeclaration, VoidVariablesAndParametersAreRefused) {
    CoreCompiler c;
    slsNAME *n = nullptr;
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.global, 3, 0, slvNAME_VARIABLE, c.Type(T_VOID),
                                       c.Intern("v"), 0, {0, 0}, 1, &n),
              slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.global, 4, 0, slvNAME_PARAMETER, c.Type(T_VOID),
                                       c.Intern(""), 0, {0, 0}, 1, &n),
              slvSTATUS_COMPILE_ERROR);
    // The log accumulates over calls, so one comparison covers both errors and their order. The
    // variable message quotes the symbol, while the parameter message has fixed text without a
    // name.
    EXPECT_STREQ(c.Log(), "(3:0) : error : \"v\" can not use the void type\n"
                          "(4:0) : error : the parameter declaration can not use the void type\n");
    // Void is refused for variables and parameters, but it is a valid result type, so the same
    // call with slvNAME_FUNCTION succeeds.
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.global, 5, 0, slvNAME_FUNCTION, c.Type(T_VOID),
                                       c.Intern("f"), 0, {0, 0}, 1, &n),
              0);
}

TEST(NameDeclaration, FunctionsOverloadFreelyButNotOverVariables) {
    CoreCompiler c;
    c.Name("f", slvNAME_VARIABLE, c.Type(T_INT));
    slsNAME *n = nullptr;
    // A function cannot share a symbol with a variable in the same space, and this is already
    // refused when the name is created.
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.global, 2, 0, slvNAME_FUNCTION, c.Type(T_INT),
                                       c.Intern("f"), 0, {0, 0}, 1, &n),
              slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.global, 2, 0, slvNAME_FUNCTION, c.Type(T_INT),
                                       c.Intern("g"), 0, {0, 0}, 1, &n),
              0);
    // The second "g" is accepted although it has the same result type and neither has parameters
    // yet. Creation does not compare signatures; the Redeclaration tests below show
    // sloCOMPILER_CheckNewFuncName doing that once the parameters exist.
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.global, 3, 0, slvNAME_FUNCTION, c.Type(T_INT),
                                       c.Intern("g"), 0, {0, 0}, 1, &n),
              0);
}

TEST(NameDeclaration, InputAndOutputDeclarationsAreMarked) {
    CoreCompiler c;
    EXPECT_EQ(c->defaultInLayout.variableDeclared, 0u);
    // Declaring the variable is enough to set the mark, with no separate call. The storage
    // qualifier picks the layout: a varying input sets the input default and leaves the output
    // default at 0 until the fragment output is declared.
    c.Name("i", slvNAME_VARIABLE, Qualified(c, T_VEC4, slvSTORAGE_VARYING_IN));
    EXPECT_EQ(c->defaultInLayout.variableDeclared, 1u);
    EXPECT_EQ(c->defaultOutLayout.variableDeclared, 0u);
    c.Name("o", slvNAME_VARIABLE, Qualified(c, T_VEC4, slvSTORAGE_FRAGMENT_OUT));
    EXPECT_EQ(c->defaultOutLayout.variableDeclared, 1u);
}

TEST(NameDeclaration, DesktopUniformsKeepTheirInitialiser) {
    // The same uniform declaration is made under three languages, and the flag is set for kGL330
    // but not for kGL110 or kES300. The plain variable "v" further down shows that the language
    // alone does not set it either.
    CoreCompiler gl(kGL330), gl110(kGL110), es(kES300);
    EXPECT_EQ(gl.Name("u", slvNAME_VARIABLE, Qualified(gl, T_VEC4, slvSTORAGE_UNIFORM))
                  ->u.variableInfo.isDesktopUniform,
              1u);
    EXPECT_EQ(gl110.Name("u", slvNAME_VARIABLE, Qualified(gl110, T_VEC4, slvSTORAGE_UNIFORM))
                  ->u.variableInfo.isDesktopUniform,
              0u);
    EXPECT_EQ(es.Name("u", slvNAME_VARIABLE, Qualified(es, T_VEC4, slvSTORAGE_UNIFORM))
                  ->u.variableInfo.isDesktopUniform,
              0u);
    slsNAME *v = gl.Name("v", slvNAME_VARIABLE, gl.Type(T_VEC4));
    EXPECT_EQ(v->u.variableInfo.isDesktopUniform, 0u);
    // This flag starts at 1 for a new variable, and slsNAME_Initialize puts it back to 1 in the
    // lifecycle test below.
    EXPECT_EQ(v->u.variableInfo.isLoopIndexUnrollable, 1u);
}

TEST(NameLookup, DisabledExtensionHidesANameFromLookupsAndRedeclarationChecks) {
    CoreCompiler c;
    // The last argument is the extension mask the name depends on. While c->extension1 lacks that
    // bit, an ordinary lookup behaves as if the name did not exist.
    slsNAME *ext = c.Name("e", slvNAME_VARIABLE, c.Type(T_INT), c.builtin, 1, {0x4000, 0});
    slsNAME *found = nullptr;
    EXPECT_EQ(sloCOMPILER_SearchName(c.get(), ext->symbol, true, &found), slvSTATUS_NOT_FOUND);
    // A user name of the same symbol can be declared in the same space.
    slsNAME *user = nullptr;
    // A name hidden by its extension does not count as a redefinition. If it did, this call would
    // fail like the duplicate "a" in the first test.
    EXPECT_EQ(slsNAME_SPACE_CreateName(c.get(), c.builtin, 1, 0, slvNAME_VARIABLE, c.Type(T_INT),
                                       ext->symbol, 0, {0, 0}, 1, &user),
              0);
    // With the bit on, two visible names in c.builtin share the symbol, and the lookup returns
    // ext, the one declared first.
    c->extension1 = 0x4000;
    ASSERT_EQ(sloCOMPILER_SearchName(c.get(), ext->symbol, true, &found), 0);
    EXPECT_EQ(found, ext);
    // The built-in variable lookup ignores whether the extension is enabled.
    c->extension1 = 0;
    // Here the wanted mask is passed as an argument and compared with the mask stored on the name.
    // With extension1 at 0 both times, 0x4000 finds ext and 0x1 finds nothing.
    ASSERT_EQ(slsNAME_SPACE_SearchBuiltinVariable(c.get(), c.builtin, ext->symbol, 0x4000, &found),
              0);
    EXPECT_EQ(found, ext);
    EXPECT_EQ(slsNAME_SPACE_SearchBuiltinVariable(c.get(), c.builtin, ext->symbol, 0x1, &found),
              slvSTATUS_NOT_FOUND);
}

TEST(NameLookup, GlNamesAreSearchedFromTheBuiltInSpace) {
    CoreCompiler c;
    slsNAME *builtIn = c.Name("gl_FragCoord", slvNAME_VARIABLE, c.Type(T_VEC4), c.builtin, 1);
    // A user name in an inner space cannot hide it.
    slsNAME_SPACE *inner = nullptr;
    sloCOMPILER_CreateNameSpace(c.get(), nullptr, slvNAME_SPACE_UNNAMED, &inner);
    // The inner space is current and now holds its own float "gl_FragCoord", so a search that
    // walked outwards from the current space would meet this one first.
    c.Name("gl_FragCoord", slvNAME_VARIABLE, c.Type(T_FLOAT), inner);
    slsNAME *found = nullptr;
    ASSERT_EQ(sloCOMPILER_SearchName(c.get(), builtIn->symbol, true, &found), 0);
    EXPECT_EQ(found, builtIn);
    // This lookup takes the plain text instead of an interned symbol, and must arrive at the same
    // entry.
    ASSERT_EQ(sloCOMPILER_SearchBuiltinName(c.get(), "gl_FragCoord", &found), 0);
    EXPECT_EQ(found, builtIn);
}

TEST(NameLookup, SearchByLibraryNameAndFilters) {
    CoreCompiler c;
    slsNAME *f = Function(c, "texture", c.Type(T_VEC4), {c.Type(T_SAMPLER2D)}, false, 1, c.builtin);
    f->u.funcInfo.libraryName = c.Intern("_txld");
    slsNAME *found = nullptr;
    // The match is on libraryName, not on the symbol: the function is declared as "texture" but
    // found as "_txld". The returned status is not examined; found starts as null, so a miss would
    // show in the comparison.
    sloCOMPILER_SearchIntrinsicBuiltinName(c.get(), "_txld", &found);
    EXPECT_EQ(found, f);
    slsNAME *blockIn =
        c.Name("Blk", slvNAME_BLOCK, Qualified(c, T_IO_BLOCK, slvSTORAGE_IN_IO_BLOCK));
    slsDATA_TYPE *wanted = Qualified(c, T_IO_BLOCK, slvSTORAGE_OUT_IO_BLOCK);
    // The callback can reject a name whose symbol matches. The block was declared as an input and
    // the wanted type is an output, so the search reports nothing found.
    EXPECT_EQ(slsNAME_SPACE_Search(c.get(), c.global, blockIn->symbol,
                                   slsNAME_SPACE_CheckBlockNameForTheSameInterface, wanted, 0, 0,
                                   &found),
              slvSTATUS_NOT_FOUND);
    // Only the qualifier changes between the two searches, so it alone decides the match. This
    // edits wanted, not the type of the declared block.
    wanted->qualifier = slvSTORAGE_IN_IO_BLOCK;
    EXPECT_EQ(slsNAME_SPACE_Search(c.get(), c.global, blockIn->symbol,
                                   slsNAME_SPACE_CheckBlockNameForTheSameInterface, wanted, 0, 0,
                                   &found),
              0);
}

// The redeclaration matrix: language x (prototype, definition).
struct RedeclCase {
    // Becomes the last part of the test name, so GoogleTest needs it to be unique in the table and
    // made of letters, digits and underscores.
    const char *name;
    uint32_t lang;
    uint32_t api;
    // Holds one of the enumerators below, which the test turns into a pair of declarations.
    int scenario;
    const char *message; // nullptr: accepted
};

// Each value describes a pair of declarations of "f". The second is float f(int) except in
// kBuiltInOtherParams, where it takes a vec2; the other values vary the first declaration or say
// which of the two has a body.
enum {
    kTwoPrototypes,
    kPrototypeThenDefinition,
    kTwoDefinitions,
    kDifferentReturnType,
    kDifferentQualifier,
    kBuiltInSameParams,
    kBuiltInOtherParams,
};

// Seven scenarios under three languages give 21 rows. The languages part ways in two places: ES
// 1.00 refuses a repeated prototype that the others accept, and ES 3.00 refuses any function named
// like a built-in, while the others refuse it only when the parameters match. The remaining
// scenarios end the same way in all three.
const RedeclCase kRedeclCases[] = {
    {"es100_two_prototypes", kES100, 3, kTwoPrototypes,
     "(2:0) : error : the function: 'f' repeated definition.\n"},
    {"es300_two_prototypes", kES300, 4, kTwoPrototypes, nullptr},
    {"gl_two_prototypes", kGL330, 7, kTwoPrototypes, nullptr},
    {"es100_prototype_definition", kES100, 3, kPrototypeThenDefinition, nullptr},
    {"es300_prototype_definition", kES300, 4, kPrototypeThenDefinition, nullptr},
    {"gl_prototype_definition", kGL330, 7, kPrototypeThenDefinition, nullptr},
    {"es100_two_definitions", kES100, 3, kTwoDefinitions,
     "(2:0) : error : Function: 'f' redefined.\n"},
    {"es300_two_definitions", kES300, 4, kTwoDefinitions,
     "(2:0) : error : Function: 'f' redefined.\n"},
    {"gl_two_definitions", kGL330, 7, kTwoDefinitions,
     "(2:0) : error : Function: 'f' redefined.\n"},
    {"es100_return_type", kES100, 3, kDifferentReturnType,
     "(2:0) : error : the inconsistent return type of function: 'f'\n"},
    {"es300_return_type", kES300, 4, kDifferentReturnType,
     "(2:0) : error : the inconsistent return type of function: 'f'\n"},
    {"gl_return_type", kGL330, 7, kDifferentReturnType,
     "(2:0) : error : the inconsistent return type of function: 'f'\n"},
    {"es100_qualifier", kES100, 3, kDifferentQualifier,
     "(2:0) : error : the function: 'f' has different parameter qualifier(s)\n"},
    {"es300_qualifier", kES300, 4, kDifferentQualifier,
     "(2:0) : error : the function: 'f' has different parameter qualifier(s)\n"},
    {"gl_qualifier", kGL330, 7, kDifferentQualifier,
     "(2:0) : error : the function: 'f' has different parameter qualifier(s)\n"},
    {"es100_builtin_same", kES100, 3, kBuiltInSameParams,
     "(2:0) : error : Redefining function: : 'f' is disallowed.\n"},
    {"es300_builtin_same", kES300, 4, kBuiltInSameParams,
     "(2:0) : error : Disallow both overloading and redefining built-in functions: 'f'.\n"},
    {"gl_builtin_same", kGL330, 7, kBuiltInSameParams,
     "(2:0) : error : Redefining function: : 'f' is disallowed.\n"},
    {"es100_builtin_overload", kES100, 3, kBuiltInOtherParams, nullptr},
    {"es300_builtin_overload", kES300, 4, kBuiltInOtherParams,
     "(2:0) : error : Disallow both overloading and redefining built-in functions: 'f'.\n"},
    {"gl_builtin_overload", kGL330, 7, kBuiltInOtherParams, nullptr},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as RedeclCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RedeclCase &c, std::ostream *os) {
    *os << c.name;
}

class Redeclaration : public ::testing::TestWithParam<RedeclCase> {};

TEST_P(Redeclaration, GivesTheExactMessage) {
    const RedeclCase &k = GetParam();
    CoreCompiler c(k.lang, slmSHADER_FRAGMENT, k.api);
    slsNAME *first = nullptr;
    switch (k.scenario) {
    case kTwoPrototypes:
    case kPrototypeThenDefinition:
    case kTwoDefinitions:
        // Only kTwoDefinitions gives the first declaration a body. The other two scenarios start
        // out alike and are told apart by whether the second one is defined.
        first = Function(c, "f", c.Type(T_FLOAT), {c.Type(T_INT)}, k.scenario == kTwoDefinitions);
        break;
    case kDifferentReturnType:
        // The parameters equal those of the second declaration and only the result differs, vec2
        // against float, so this is the return type error and not an overload.
        first = Function(c, "f", c.Type(T_VEC2), {c.Type(T_INT)});
        break;
    case kDifferentQualifier:
        first = Function(c, "f", c.Type(T_FLOAT), {Qualified(c, T_INT, slvSTORAGE_INOUT)});
        break;
    case kBuiltInSameParams:
    case kBuiltInOtherParams:
        // The built-in sits in c.builtin while the second declaration goes into the global space.
        // The check therefore has to look beyond the new function's own space to find the
        // conflict.
        first = Function(c, "f", c.Type(T_FLOAT), {c.Type(T_INT)}, false, 1, c.builtin);
        break;
    }
    bool defined = k.scenario == kPrototypeThenDefinition || k.scenario == kTwoDefinitions;
    slsNAME *second =
        Function(c, "f", c.Type(T_FLOAT),
                 {c.Type(k.scenario == kBuiltInOtherParams ? T_VEC2 : T_INT)}, defined);
    // Function takes no position, so the line is set by hand before the check. The "(2:0)" in the
    // expected messages comes from here and shows that errors are reported at the newer
    // declaration.
    second->lineNo = 2;
    slsNAME *firstDeclaration = nullptr;
    // The second function is already in the global space when it is checked, so the check has to
    // tell it apart from the earlier one. The comparison with first below depends on that.
    int32_t status = sloCOMPILER_CheckNewFuncName(c.get(), second, &firstDeclaration);
    if (k.message == nullptr) {
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(c.Log(), "");
        // An accepted overload of a built-in is a different function, so first is not its earlier
        // declaration and nothing is expected of the out pointer.
        if (k.scenario != kBuiltInOtherParams) {
            EXPECT_EQ(firstDeclaration, first);
        }
    } else {
        EXPECT_EQ(status, slvSTATUS_COMPILE_ERROR);
        EXPECT_STREQ(c.Log(), k.message);
    }
}

// Each row becomes its own test, for example
// Matrix/Redeclaration.GivesTheExactMessage/es100_two_prototypes.
INSTANTIATE_TEST_SUITE_P(Matrix, Redeclaration, ::testing::ValuesIn(kRedeclCases),
                         [](const ::testing::TestParamInfo<RedeclCase> &info) {
                             return info.param.name;
                         });

TEST(RedeclarationMain, ReturnTypeAndParameters) {
    CoreCompiler c;
    // This "main" has no parameters, so the return type is the only thing wrong with it. The next
    // one returns void and takes an int, which isolates the parameter rule in the same way.
    slsNAME *m = Function(c, "main", c.Type(T_INT), {});
    m->lineNo = 5;
    EXPECT_EQ(sloCOMPILER_CheckNewFuncName(c.get(), m, nullptr), slvSTATUS_COMPILE_ERROR);
    slsNAME *p = Function(c, "main", c.Type(T_VOID), {c.Type(T_INT)});
    p->lineNo = 6;
    EXPECT_EQ(sloCOMPILER_CheckNewFuncName(c.get(), p, nullptr), slvSTATUS_COMPILE_ERROR);
    EXPECT_STREQ(c.Log(), "(5:0) : error : The return type of the function 'main' must be 'void'\n"
                          "(6:0) : error : The function 'main' must have no parameters\n");
    slsNAME *ok = Function(c, "main", c.Type(T_VOID), {});
    slsNAME *first = nullptr;
    EXPECT_EQ(sloCOMPILER_CheckNewFuncName(c.get(), ok, &first), 0);
    // Two rejected "main" functions were declared before this one in the same space, yet it is
    // accepted and reported as its own first declaration.
    EXPECT_EQ(first, ok);
}

// A call of `symbol` with constant operands of the given types.
sloIR_POLYNARY_EXPR *Call(CoreCompiler &c, const char *symbol,
                          std::initializer_list<uint32_t> operandTokens) {
    sloIR_POLYNARY_EXPR *call = nullptr;
    // Position 11:0 is fixed for every call built here and appears in the messages about calls
    // that match nothing.
    sloIR_POLYNARY_EXPR_Construct(c.get(), 11, 0, slvPOLYNARY_FUNC_CALL, nullptr, c.Intern(symbol),
                                  &call);
    // An empty list builds no operand set at all, so binding also has to cope with a call that has
    // none, as with "nope" below.
    if (operandTokens.size() > 0) {
        sloIR_SET_Construct(c.get(), 11, 0, slvSET_EXPRESSION, &call->operands);
        // The values are all zero because the tests look at operand types alone. The order in
        // which operands are added is the argument order.
        for (uint32_t t : operandTokens)
            sloIR_SET_AddMember(c.get(), call->operands, &c.Const(t, {0, 0, 0, 0})->exprBase.base);
    }
    return call;
}

TEST(OverloadResolution, ExactMatchWinsOverEarlierInexact) {
    CoreCompiler c;
    c->extension1 = 0x400000; // implicit conversions
    // This candidate comes first and can be reached by converting int to float, so taking the
    // first usable candidate would pick it. The two result types differ, vec2 against ivec2, so
    // the checks on the call's type also show which one was bound.
    Function(c, "f", c.Type(T_VEC2), {c.Type(T_FLOAT)});
    slsNAME *fi = Function(c, "f", c.Type(T_IVEC2), {c.Type(T_INT)});
    sloIR_POLYNARY_EXPR *call = Call(c, "f", {T_INT});
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    EXPECT_EQ(call->funcName, fi);
    EXPECT_EQ(call->exprBase.dataType->elementType, slvTYPE_INT);
    EXPECT_EQ(call->exprBase.dataType->vectorSize, 2);
    EXPECT_EQ(call->exprBase.dataType->qualifier, slvSTORAGE_CONST);
}

TEST(OverloadResolution, FewestConversionsThenFirstDeclared) {
    CoreCompiler c;
    c->extension1 = 0x400000;
    // For g(int, float), the first candidate converts int to float and the second converts int to
    // uint. Each needs one conversion, so the count cannot separate them and the order of
    // declaration does.
    slsNAME *ff = Function(c, "g", c.Type(T_FLOAT), {c.Type(T_FLOAT), c.Type(T_FLOAT)});
    slsNAME *fu = Function(c, "g", c.Type(T_FLOAT), {c.Type(T_UINT), c.Type(T_FLOAT)});
    sloIR_POLYNARY_EXPR *call = Call(c, "g", {T_INT, T_FLOAT});
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    EXPECT_EQ(call->funcName, ff); // both need one conversion: the first one
    sloIR_BASE *first = (sloIR_BASE *)call->operands->members.next;
    // The operand records the type it will be converted to. Trying the uint candidate must not
    // leave its type behind, so after the choice this has to be float, from the winner.
    EXPECT_EQ(sloIR_AsExpr(first)->toBeDataType->elementType,
              slvTYPE_FLOAT); // restored from the candidate

    // For h(int, int), this candidate needs two conversions and the next needs one, for its second
    // operand only. The better one is declared later, so the count must outrank the order.
    slsNAME *h2 = Function(c, "h", c.Type(T_FLOAT), {c.Type(T_FLOAT), c.Type(T_FLOAT)});
    slsNAME *h1 = Function(c, "h", c.Type(T_FLOAT), {c.Type(T_INT), c.Type(T_FLOAT)});
    (void)h2;
    (void)fu;
    call = Call(c, "h", {T_INT, T_INT});
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    EXPECT_EQ(call->funcName, h1); // one conversion beats two
}

TEST(OverloadResolution, FloatThenDoubleWithConversionsTakesFloat) {
    CoreCompiler c(kGL430, slmSHADER_FRAGMENT, 7);
    // The bit is added with an or here, which keeps the extension bits already set for this
    // language. From an int operand, float and double each take one conversion, and the float
    // version is expected.
    c->extension1 |= 0x400000;
    slsNAME *ff = Function(c, "k", c.Type(T_FLOAT), {c.Type(T_FLOAT)});
    Function(c, "k", c.Type(T_DOUBLE), {c.Type(T_DOUBLE)});
    sloIR_POLYNARY_EXPR *call = Call(c, "k", {T_INT});
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    EXPECT_EQ(call->funcName, ff);
}

TEST(OverloadResolution, NoConversionWithoutTheExtensionAndNoDeclarationMessage) {
    CoreCompiler c;
    Function(c, "f", c.Type(T_FLOAT), {c.Type(T_FLOAT)});
    sloIR_POLYNARY_EXPR *call = Call(c, "f", {T_INT});
    // Without the conversion bit, an int operand does not match a float parameter, and funcName
    // stays null. A known name with unsuitable operands gets the same message as an unknown name.
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(call->funcName, nullptr);
    sloIR_POLYNARY_EXPR *missing = Call(c, "nope", {});
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), missing), slvSTATUS_COMPILE_ERROR);
    EXPECT_STREQ(c.Log(),
                 "(11:0) : error : function: 'f' does not have a corresponding declaration\n"
                 "(11:0) : error : function: 'nope' does not have a corresponding declaration\n");
}

TEST(OverloadResolution, InexactUserOverloadIsNotOverriddenByAnExactBuiltIn) {
    CoreCompiler c;
    c->extension1 = 0x400000;
    Function(c, "m", c.Type(T_INT), {c.Type(T_INT)}, false, 1, c.builtin);
    // The user function needs an int to float conversion while the built-in matches exactly, and
    // still the user function wins. Fewest conversions thus ranks candidates within one space; a
    // usable candidate in the global space settles the call before the built-in space can compete.
    slsNAME *user = Function(c, "m", c.Type(T_FLOAT), {c.Type(T_FLOAT)});
    sloIR_POLYNARY_EXPR *call = Call(c, "m", {T_INT});
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    EXPECT_EQ(call->funcName, user);
}

TEST(OverloadResolution, PrecisionRisesToTheHighestOperandAndChecksRun) {
    CoreCompiler c;
    sloCOMPILER_SetDefaultPrecision(c.get(), slvTYPE_FLOAT, slvPRECISION_LOW);
    slsNAME *f =
        Function(c, "p", c.Type(T_FLOAT), {c.Type(T_FLOAT), c.Type(T_FLOAT)}, false, 1, c.builtin);
    // The counter is static because the lambda may capture nothing if it is to convert to a plain
    // function pointer.
    static int checks = 0;
    sloCOMPILER_SetCheckFunctionForBuiltInFunction(
        c.get(),
        [](sloCOMPILER *, slsNAME *, sloIR_POLYNARY_EXPR *) -> int32_t {
            // The first run of the check passes and the second fails. One function thus shows that
            // the check runs once per bind, and that its failure makes the bind fail even though a
            // matching function exists.
            return ++checks > 1 ? -2001 : 0;
        },
        f);
    sloIR_POLYNARY_EXPR *call = Call(c, "p", {T_FLOAT, T_FLOAT});
    // Only the first operand is raised to high precision, against a low default for float. The
    // call's result must take the high value and not the default.
    sloIR_AsExpr((sloIR_BASE *)call->operands->members.next)->dataType->precision =
        slvPRECISION_HIGH;
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    EXPECT_EQ(call->exprBase.dataType->precision, slvPRECISION_HIGH);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), Call(c, "p", {T_FLOAT, T_FLOAT})),
              slvSTATUS_COMPILE_ERROR);
}

TEST(OverloadResolution, GenericSamplerParametersAcceptTheirFamily) {
    CoreCompiler c;
    // The parameter type T_SPARE_TYPE2 is a placeholder that works together with the generic
    // sampler flag. It accepts an isampler3D here and refuses a sampler2D below, so the flag does
    // not let just any sampler through.
    slsNAME *f = Function(c, "textureSize", c.Type(T_IVEC2), {c.Type(T_SPARE_TYPE2), c.Type(T_INT)},
                          false, 1, c.builtin, slvFUNC_FLAG_GENERIC_SAMPLER);
    sloIR_POLYNARY_EXPR *call = Call(c, "textureSize", {T_ISAMPLER3D, T_INT});
    ASSERT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
    EXPECT_EQ(call->funcName, f);
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), Call(c, "textureSize", {T_SAMPLER2D, T_INT})),
              slvSTATUS_COMPILE_ERROR);
}

TEST(OverloadResolution, ImageMemoryQualifiersMustAgree) {
    CoreCompiler c;
    slsDATA_TYPE *writeOnly = c.Type(T_IMAGE2D);
    writeOnly->memoryAccess = slvMEMORY_ACCESS_WRITEONLY;
    Function(c, "imageStore", c.Type(T_VOID), {writeOnly}, false, 1, c.builtin,
             slvFUNC_FLAG_IMAGE_MEMORY_CHECK);
    sloIR_POLYNARY_EXPR *call = Call(c, "imageStore", {T_IMAGE2D});
    slsDATA_TYPE *arg = sloIR_AsExpr((sloIR_BASE *)call->operands->members.next)->dataType;
    arg->memoryAccess = slvMEMORY_ACCESS_READONLY;
    arg->layout.imageFormat = 1; // rgba32f
    // The argument is read-only and the parameter write-only, so with this format the candidate is
    // rejected.
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), slvSTATUS_COMPILE_ERROR);
    arg->layout.imageFormat = 3; // r32f needs no agreement
    // The same call is bound again with only the format changed. The access qualifiers still
    // disagree, so it is the format that decides whether they are compared.
    EXPECT_EQ(sloCOMPILER_BindFuncCall(c.get(), call), 0);
}

TEST(ReservedNames, GlPrefixIsReservedOutsideBuiltIns) {
    CoreCompiler c(kES300, slmSHADER_VERTEX);
    slsNAME *n = nullptr;
    EXPECT_EQ(sloCOMPILER_CreateName(c.get(), 4, 0, slvNAME_VARIABLE, c.Type(T_VEC4),
                                     c.Intern("gl_Position"), 0, 1, &n),
              slvSTATUS_COMPILE_ERROR);
    // The prefix alone is already reserved, while "gl" without the underscore is an ordinary name
    // and is accepted next.
    EXPECT_EQ(sloCOMPILER_CreateName(c.get(), 5, 0, slvNAME_VARIABLE, c.Type(T_VEC4),
                                     c.Intern("gl_"), 0, 1, &n),
              slvSTATUS_COMPILE_ERROR);
    EXPECT_EQ(sloCOMPILER_CreateName(c.get(), 6, 0, slvNAME_VARIABLE, c.Type(T_VEC4),
                                     c.Intern("gl"), 0, 1, &n),
              0);
    EXPECT_STREQ(c.Log(),
                 "(4:0) : error : The identifier: 'gl_Position' starting with 'gl_' is reserved\n"
                 "(5:0) : error : The identifier: 'gl_' starting with 'gl_' is reserved\n");
    // The prefix rule is lifted while built-ins are being loaded, and a name created in this state
    // is itself marked as built-in.
    c->loadingBuiltIns = 1;
    EXPECT_EQ(sloCOMPILER_CreateName(c.get(), 0, 0, slvNAME_VARIABLE, c.Type(T_VEC4),
                                     c.Intern("gl_Position"), 0, 1, &n),
              0);
    EXPECT_EQ(n->isBuiltIn, 1u);
}

TEST(ReservedNames, DesktopRedeclarationChangesTheBuiltInEsCannot) {
    CoreCompiler gl(kGL330, slmSHADER_FRAGMENT, 7);
    slsNAME *color =
        gl.Name("gl_Color", slvNAME_VARIABLE, gl.Type(T_VEC4), gl.builtin, 1, {0x10000000u, 0});
    slsNAME *out = nullptr;
    ASSERT_EQ(sloCOMPILER_CreateName(gl.get(), 3, 0, slvNAME_VARIABLE, gl.Type(T_VEC4),
                                     color->symbol, 0, 1, &out),
              0);
    // No second name is made: the caller gets the existing built-in back, so whatever the
    // redeclaration changes applies to that shared entry. The same steps under ES 3.00 end in an
    // error.
    EXPECT_EQ(out, color);
    EXPECT_STREQ(gl.Log(), "");

    CoreCompiler es(kES300, slmSHADER_FRAGMENT);
    slsNAME *esColor =
        es.Name("gl_Color", slvNAME_VARIABLE, es.Type(T_VEC4), es.builtin, 1, {0x10000000u, 0});
    EXPECT_EQ(sloCOMPILER_CreateName(es.get(), 3, 0, slvNAME_VARIABLE, es.Type(T_VEC4),
                                     esColor->symbol, 0, 1, &out),
              slvSTATUS_COMPILE_ERROR);
}

TEST(ReservedNames, TessellationRedeclaresGlPositionInTheBuiltInSpace) {
    CoreCompiler c(kES300, slmSHADER_TESS_EVAL);
    slsNAME *pos = c.Name("gl_Position", slvNAME_VARIABLE, c.Type(T_VEC4), c.builtin, 1);
    slsNAME *out = nullptr;
    // Declaring the name again in its own space would normally be a redefinition. In a
    // tessellation evaluation shader the existing entry is returned instead, while the vertex
    // shader below gets the error.
    ASSERT_EQ(slsNAME_SPACE_CreateName(c.get(), c.builtin, 0, 0, slvNAME_VARIABLE, c.Type(T_VEC4),
                                       pos->symbol, 1, {0, 0}, 1, &out),
              0);
    EXPECT_EQ(out, pos);
    CoreCompiler v(kES300, slmSHADER_VERTEX);
    slsNAME *vpos = v.Name("gl_Position", slvNAME_VARIABLE, v.Type(T_VEC4), v.builtin, 1);
    EXPECT_EQ(slsNAME_SPACE_CreateName(v.get(), v.builtin, 0, 0, slvNAME_VARIABLE, v.Type(T_VEC4),
                                       vpos->symbol, 1, {0, 0}, 1, &out),
              slvSTATUS_COMPILE_ERROR);
}

TEST(Scopes, StackUnnamedSpaceAndFunctionSpace) {
    CoreCompiler c;
    slsNAME_SPACE *unnamed = nullptr;
    slsNAME_SPACE_Construct(c.get(), nullptr, nullptr, slvNAME_SPACE_UNNAMED, &unnamed);
    // The push needs c->unnamedSpace to be set; until then it reports that there is no such space.
    // Constructing a space does not register it with the compiler.
    EXPECT_EQ(sloCOMPILER_PushUnnamedSpace(c.get(), nullptr), slvSTATUS_NO_SUCH_SPACE);
    c->unnamedSpace = unnamed;
    slsNAME_SPACE *fn = nullptr, *out = nullptr;
    ASSERT_EQ(sloCOMPILER_CreateNameSpace(c.get(), c.Intern("f"), slvNAME_SPACE_FUNCTION, &fn), 0);
    ASSERT_EQ(sloCOMPILER_PushUnnamedSpace(c.get(), &out), 0);
    EXPECT_EQ(out, unnamed);
    // The unnamed space was built without a parent. Pushing it attaches it to the current space,
    // so lookups from inside it continue into the function.
    EXPECT_EQ(unnamed->parent, fn);
    // The unnamed space is current at this point, so the answer comes from walking up the parents
    // to the nearest function space. Once both are popped there is none, and the result is null.
    EXPECT_EQ(sloCOMPILER_GetCurrentFunctionSpace(c.get()), fn);
    bool atGlobal = true;
    sloCOMPILER_AtGlobalNameSpace(c.get(), &atGlobal);
    EXPECT_FALSE(atGlobal);
    EXPECT_EQ(sloCOMPILER_PopCurrentNameSpace(c.get(), &out), 0);
    EXPECT_EQ(out, unnamed);
    EXPECT_EQ(sloCOMPILER_PopCurrentNameSpace(c.get(), &out), 0);
    sloCOMPILER_AtGlobalNameSpace(c.get(), &atGlobal);
    EXPECT_TRUE(atGlobal);
    EXPECT_EQ(sloCOMPILER_GetCurrentFunctionSpace(c.get()), nullptr);
    EXPECT_EQ(sloCOMPILER_PopCurrentNameSpace(c.get(), nullptr), 0); // to the built-in space
    EXPECT_EQ(sloCOMPILER_PopCurrentNameSpace(c.get(), nullptr), slvSTATUS_NO_SUCH_SPACE);
}

TEST(Scopes, DefaultPrecisionIsInheritedAndIntCoversUint) {
    CoreCompiler c;
    sloCOMPILER_SetDefaultPrecision(c.get(), slvTYPE_INT, slvPRECISION_MEDIUM);
    slsNAME_SPACE *inner = nullptr;
    sloCOMPILER_CreateNameSpace(c.get(), nullptr, slvNAME_SPACE_UNNAMED, &inner);
    uint8_t p = 0;
    // Only int was given a default, and that in the parent space. The query for uint in the inner
    // space must both fall back to int and climb to the parent.
    sloCOMPILER_GetDefaultPrecision(c.get(), slvTYPE_UINT, &p);
    EXPECT_EQ(p, slvPRECISION_MEDIUM);
    // The inner space gets its own default, which shadows the outer one only while that space is
    // current. After the pop, int is medium again.
    sloCOMPILER_SetDefaultPrecision(c.get(), slvTYPE_INT, slvPRECISION_LOW);
    sloCOMPILER_PopCurrentNameSpace(c.get(), nullptr);
    sloCOMPILER_GetDefaultPrecision(c.get(), slvTYPE_INT, &p);
    EXPECT_EQ(p, slvPRECISION_MEDIUM);
}

TEST(Scopes, SwitchScopeStackAndLabels) {
    CoreCompiler c;
    // These variables only serve as three distinct addresses for the stack to hold; their values
    // are not used.
    int a = 0, b = 0, d = 0;
    EXPECT_EQ(sloCOMPILER_GetSwitchScope(c.get()), nullptr);
    ASSERT_EQ(sloCOMPILER_SetSwitchScope(c.get(), &a), 0); // pushes on an empty stack
    ASSERT_EQ(sloCOMPILER_PushSwitchScope(c.get(), &b), 0);
    EXPECT_EQ(sloCOMPILER_GetSwitchScope(c.get())->scope, &b);
    // Setting on a stack that is not empty replaces the top entry. The stack goes from a, b to a,
    // d, so a single pop brings back a.
    sloCOMPILER_SetSwitchScope(c.get(), &d);
    EXPECT_EQ(sloCOMPILER_GetSwitchScope(c.get())->scope, &d);
    sloCOMPILER_PopSwitchScope(c.get());
    EXPECT_EQ(sloCOMPILER_GetSwitchScope(c.get())->scope, &a);
    sloCOMPILER_PopSwitchScope(c.get());
    EXPECT_EQ(sloCOMPILER_GetSwitchScope(c.get()), nullptr);
    // Popping an empty stack is harmless and still reports success.
    EXPECT_EQ(sloCOMPILER_PopSwitchScope(c.get()), 0);
    // Labels count up from 1 for a fresh compiler.
    EXPECT_EQ(slNewLabel(c.get()), 1u);
    EXPECT_EQ(slNewLabel(c.get()), 2u);
}

TEST(Scopes, TemporaryRegistersComeFromTheShaderObject) {
    CoreCompiler c;
    qxSHADER *shader = nullptr;
    ASSERT_GE(qxSHADER_Construct(2, &shader), 0);
    c->binary = shader;
    uint32_t first = slNewTempRegs(c.get(), 3);
    // A request returns the first index of a consecutive run, so after asking for three registers
    // the next request starts three higher.
    EXPECT_EQ(slNewTempRegs(c.get(), 1), first + 3);
    // The compiler outlives the shader in this scope, so its pointer is cleared before the object
    // is destroyed. The next test ends the same way.
    c->binary = nullptr;
    qxSHADER_Destroy(shader);
}

TEST(Scopes, WClipListsAndSymbolIndicesGoThroughTheShaderObject) {
    CoreCompiler c;
    // The value 7 marks the outputs as untouched: a search that finds nothing has to leave them
    // alone.
    uint32_t a = 7, b = 7;
    // No object under construction: nothing to insert into or find in.
    EXPECT_LT(sloCOMPILER_InsertWClipList(c.get(), 1, 2, 3), 0);
    // The search answers 1 for found and 0 for not found, so 0 is not a success status here.
    // Inserting does return a status, which is negative without a shader object.
    EXPECT_EQ(sloCOMPILER_FindWClipForUniformList(c.get(), 1, &a, &b), 0);

    qxSHADER *shader = nullptr;
    ASSERT_GE(qxSHADER_Construct(2, &shader), 0);
    c->binary = shader;
    ASSERT_EQ(sloCOMPILER_InsertWClipList(c.get(), 5, 50, 500), 0);
    ASSERT_EQ(sloCOMPILER_InsertWClipForUniformList(c.get(), 9, 90, 900), 0);
    // Key 9 is inserted twice with different values. Both entries are accepted, and the search
    // below returns 91 and 901 from the later one.
    ASSERT_EQ(sloCOMPILER_InsertWClipForUniformList(c.get(), 9, 91, 901), 0);
    // The two lists are apart: key 5 is only on the W-clip list.
    EXPECT_EQ(sloCOMPILER_FindWClipForUniformList(c.get(), 5, &a, &b), 0);
    EXPECT_EQ(a, 7u);
    // The newest entry of a key wins; each out pointer is optional.
    EXPECT_EQ(sloCOMPILER_FindWClipForUniformList(c.get(), 9, &a, &b), 1);
    EXPECT_EQ(a, 91u);
    EXPECT_EQ(b, 901u);
    EXPECT_EQ(sloCOMPILER_FindWClipForUniformList(c.get(), 9, nullptr, nullptr), 1);
    ASSERT_NE(shader->wClipList, nullptr);
    EXPECT_EQ(shader->wClipList->data[1], 500u);

    qxATTRIBUTE *attrs[2] = {};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(qxSHADER_AddAttributeWithLocation(shader, i ? "b" : "a", 0, 0, 1, 0, 0, 0, -1, -1,
                                                    0, 0, &attrs[i]),
                  0);
    uint32_t index = 99;
    ASSERT_EQ(sloCOMPILER_GetAttributeIndex(c.get(), attrs[1], &index), 0);
    // The index follows the order of addition: "a" takes 0 and "b" takes 1. Starting index at 99
    // shows that the call really wrote it.
    EXPECT_EQ(index, 1u);
    EXPECT_LT(sloCOMPILER_GetAttributeIndex(c.get(), nullptr, &index), 0);
    EXPECT_LT(sloCOMPILER_GetUniformIndex(c.get(), nullptr, &index), 0);

    c->binary = nullptr;
    qxSHADER_Destroy(shader);
}

TEST(Scopes, AuxiliaryNamesAreSharedPerLineAndPerBase) {
    CoreCompiler c;
    slsNAME *a = nullptr, *b = nullptr;
    // Without a base name the symbol is built from the position, here 12 and 1. The second request
    // for the same position finds that name and returns it instead of reporting a redefinition.
    ASSERT_EQ(sloCOMPILER_CreateAuxiliaryName(c.get(), nullptr, 12, 1, c.Type(T_FLOAT), &a), 0);
    ASSERT_EQ(sloCOMPILER_CreateAuxiliaryName(c.get(), nullptr, 12, 1, c.Type(T_FLOAT), &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->symbol, "12_1_scalarArray");
    slsNAME *base = c.Name("vv", slvNAME_VARIABLE, c.Type(T_VEC4));
    // With a base name, the symbol comes from the base and the position plays no part. The new
    // name also goes into the base's own space, whatever space is current.
    ASSERT_EQ(sloCOMPILER_CreateAuxiliaryName(c.get(), base, 0, 0, c.Type(T_FLOAT), &a), 0);
    EXPECT_STREQ(a->symbol, "vv_scalarArray");
    EXPECT_EQ(a->mySpace, base->mySpace);
}

TEST(Scopes, AuxGlobalSpaceRefusesAnExistingNonBlockName) {
    CoreCompiler c(kGL330, slmSHADER_VERTEX, 7);
    c.Name("Light", slvNAME_VARIABLE, c.Type(T_VEC4));
    slsNAME_SPACE *out = nullptr;
    // "Light" is already taken by a variable, so it cannot also name a block space. "Other" is
    // free and succeeds.
    EXPECT_EQ(sloCOMPILER_CreateAuxGlobalNameSpace(c.get(), "Light", slvNAME_SPACE_BLOCK, &out),
              slvSTATUS_COMPILE_ERROR);
    ASSERT_EQ(sloCOMPILER_CreateAuxGlobalNameSpace(c.get(), "Other", slvNAME_SPACE_BLOCK, &out), 0);
    EXPECT_EQ(c->auxGlobalSpace, out);
    bool atGlobal = false;
    sloCOMPILER_AtGlobalNameSpace(c.get(), &atGlobal);
    // The auxiliary space counts as global scope, so declarations that are legal only there stay
    // legal while it is in use.
    EXPECT_TRUE(atGlobal);
}

TEST(Scopes, DuplicatedFieldSpaceChecksDesktopFragmentInputs) {
    for (uint32_t lang : {kGL330, kES300}) {
        CoreCompiler c(lang, slmSHADER_FRAGMENT, lang == kGL330 ? 7 : 4);
        slsDATA_TYPE *block = c.Struct("Blk", {{"f", c.Type(T_VEC4)}, {"i", c.Type(T_INT)}});
        // The helper builds an ordinary struct, so its element type is changed by hand to make it
        // pass for an interface block.
        block->elementType = slvTYPE_IO_BLOCK;
        slsNAME_SPACE *original = block->fieldSpace;
        int32_t status = sloCOMPILER_DuplicateFieldSpaceForDataType(c.get(), true, block);
        // The current space has to be restored on the failing path too, so this is checked before
        // the two outcomes are told apart.
        EXPECT_EQ(c->currentSpace, c.global);
        if (lang == kGL330) {
            EXPECT_EQ(status, slvSTATUS_COMPILE_ERROR);
            EXPECT_STREQ(c.Log(), "(1:0) : error : double-precision floating-point or integer "
                                  "typed input 'i' has to have flat "
                                  "interpolation qualifier\n");
            // The integer field "i" lacks the flat qualifier, which desktop GL demands of fragment
            // inputs; the vec4 field "f" draws no complaint. On failure the block keeps its
            // original field space, so no half-made copy is attached.
            EXPECT_EQ(block->fieldSpace, original);
        } else {
            ASSERT_EQ(status, 0);
            EXPECT_NE(block->fieldSpace, original);
            EXPECT_EQ(block->orgFieldSpace, original);
            slsNAME *copy = (slsNAME *)block->fieldSpace->names.next;
            EXPECT_EQ(copy->type, slvNAME_FIELD);
            EXPECT_STREQ(copy->symbol, "f");
            // The field's type is copied as well as the field, so changing it through this block
            // does not alter the original field. The original space stays reachable through
            // orgFieldSpace.
            EXPECT_NE(copy->dataType, ((slsNAME *)original->names.next)->dataType);
        }
    }
}

TEST(NameSpaceLifecycle, DestroyedChildLeavesItsParent) {
    CoreCompiler c;
    // The type and the interned string are made before the count is taken. Otherwise memory they
    // hold could be mistaken for a leak of the name spaces.
    slsDATA_TYPE *type = c.Type(T_INT);
    c.Intern("x");
    int64_t before = kal_testctl_live_blocks();
    slsNAME_SPACE *parent = nullptr, *child = nullptr;
    slsNAME_SPACE_Construct(c.get(), nullptr, nullptr, slvNAME_SPACE_BUILT_IN, &parent);
    slsNAME_SPACE_Construct(c.get(), nullptr, parent, slvNAME_SPACE_BUILT_IN, &child);
    c.Name("x", slvNAME_VARIABLE, type, child);
    // The per-compile space goes first; the long-lived parent later.
    EXPECT_EQ(slsNAME_SPACE_Destory(c.get(), child), 0);
    // Destroying the child must unlink it from its parent. If it stayed on the list, destroying
    // the parent would reach a space that no longer exists.
    EXPECT_TRUE(slsLIST_IsEmpty(&parent->subSpaces));
    EXPECT_EQ(slsNAME_SPACE_Destory(c.get(), parent), 0);
    // The count returns to its starting value only if the two spaces and the name "x" inside the
    // child have all been freed; the name is not destroyed separately.
    EXPECT_EQ(kal_testctl_live_blocks(), before);
}

TEST(NameLifecycle, InitializeResetsThePerCompilePart) {
    CoreCompiler c;
    slsNAME *v = c.Name("v", slvNAME_VARIABLE, c.Type(T_INT));
    // Each field is first moved away from its reset value, so the checks after slsNAME_Initialize
    // cannot pass by accident.
    v->u.variableInfo.isReferenced = 1;
    v->u.variableInfo.isLoopIndexUnrollable = 0;
    v->logicalRegCount = 3;
    v->aliasRoot = v;
    slsNAME_Initialize(c.get(), v, 0);
    EXPECT_EQ(v->u.variableInfo.isReferenced, 0u);
    EXPECT_EQ(v->u.variableInfo.isLoopIndexUnrollable, 1u);
    EXPECT_EQ(v->logicalRegCount, 0u);
    EXPECT_EQ(v->aliasRoot, nullptr);
    slsNAME *f = Function(c, "f", c.Type(T_INT), {c.Type(T_INT)}, true);
    // The last argument decides how far a function is reset: with 0 its local space survives, and
    // with 1 both the local space and the flags are cleared. The function is created as defined so
    // that there is a flag to clear.
    slsNAME_Initialize(c.get(), f, 0);
    EXPECT_NE(f->u.funcInfo.localSpace, nullptr);
    slsNAME_Initialize(c.get(), f, 1);
    EXPECT_EQ(f->u.funcInfo.localSpace, nullptr);
    EXPECT_EQ(f->u.funcInfo.funcFlags, 0);
}

TEST(NameParameters, AliasBindingAndCounts) {
    CoreCompiler c;
    slsNAME *decl = Function(c, "f", c.Type(T_INT), {c.Type(T_INT), c.Type(T_FLOAT)});
    slsNAME *def = Function(c, "f", c.Type(T_INT), {c.Type(T_INT), c.Type(T_FLOAT)}, true);
    uint32_t count = 0;
    sloNAME_GetParamCount(c.get(), def, &count);
    EXPECT_EQ(count, 2u);
    // The cast from the list link relies on the link being at the start of slsNAME. The first
    // entry is the first parameter, because parameters were added in order.
    slsNAME *dp = (slsNAME *)def->u.funcInfo.localSpace->names.next;
    slsNAME *cp = (slsNAME *)decl->u.funcInfo.localSpace->names.next;
    dp->symbol = c.Intern("x");
    // The order of the arguments matters: the definition's parameter gets the alias pointer, and
    // the prototype's parameter takes over the definition's symbol. Here the prototype's p0
    // becomes "x".
    slsNAME_BindAliasParamNames(c.get(), def, decl);
    EXPECT_EQ(dp->u.parameterInfo.aliasName, cp);
    EXPECT_EQ(cp->symbol, dp->symbol);
    slsNAME a{}, b{}, root{};
    // The chain runs from a over b to root, whose own aliasRoot is null, and that is where the
    // walk stops. Starting from null gives null.
    a.aliasRoot = &b;
    b.aliasRoot = &root;
    EXPECT_EQ(slsNAME_FindAliasRootName(&a), &root);
    EXPECT_EQ(slsNAME_FindAliasRootName(nullptr), nullptr);
    EXPECT_EQ(slsNAME_SPACE_CheckFuncInGlobalNamespace(c.get(), def), 0);
    // The parameter lives in the function's local space, so it fails the check that the function
    // itself passes.
    EXPECT_EQ(slsNAME_SPACE_CheckFuncInGlobalNamespace(c.get(), dp), slvSTATUS_COMPILE_ERROR);
}

TEST(NameSpaceDump, SavedOutput) {
    CoreCompiler c;
    c->dumpFlags = slvDUMP_IR;
    c.Name("u", slvNAME_VARIABLE, Qualified(c, T_VEC4, slvSTORAGE_UNIFORM));
    Function(c, "f", c.Type(T_FLOAT), {c.Type(T_INT)});
    c.Name("S", slvNAME_STRUCT, nullptr);
    DumpCapture capture;
    ASSERT_EQ(slsNAME_SPACE_Dump(c.get(), c.global), 0);
    // Addresses differ from run to run, so they are masked before the text is compared with the
    // saved file.
    ExpectGolden("name_space_dump.txt", MaskAddresses(capture.Text()));
}

TEST(NameSpaceDump, CompilerIRDumpFramesTheGlobalSpaceAndRootTree) {
    CoreCompiler c;
    c->dumpFlags = slvDUMP_IR;
    c.Name("u", slvNAME_VARIABLE, Qualified(c, T_VEC4, slvSTORAGE_UNIFORM));
    std::string space;
    {
        DumpCapture capture;
        ASSERT_EQ(slsNAME_SPACE_Dump(c.get(), c.global), 0);
        space = capture.Text();
    }
    DumpCapture capture;
    ASSERT_EQ(sloCOMPILER_DumpIR(c.get()), 0);
    const std::string text = capture.Text();
    const size_t head = text.find("Dump IR");
    // The earlier dump of the global space must reappear word for word. Both dumps describe the
    // same live objects, so any addresses in them agree and need no masking.
    const size_t names = text.find(space);
    const size_t root = text.find("--------Root tree------");
    const size_t end = text.find("------Root tree end-----");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(names, std::string::npos);
    ASSERT_NE(root, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    // Together these comparisons fix the order: heading, global name space, start of the root
    // tree, end of the root tree.
    EXPECT_LT(head, names);
    EXPECT_LT(names, root);
    EXPECT_LT(root, end);
}

} // namespace
