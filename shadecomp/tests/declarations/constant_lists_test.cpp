// Vector-constant caches, shared variables and constant-buffer variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "qx_glsl_constant_lists.h"

namespace {

// Checks the compiler's vector-constant caches and its lists of shared and constant-buffer
// variables by calling the sloCOMPILER functions directly and looking at the list heads.
// ConstantName makes names that sit in no space, SetVecConstant links such a name into a list
// chosen by group and vector size, and GetVecConstant finds it again from a constant's type and
// words. Each test builds its own Lists, so nothing cached in one test is seen by another. The
// last two tests cover entry order, the filling of the constant buffer and failed allocations.
struct Lists : CoreCompiler {
    // A constant name as code generation makes one: constructed in a space
    // but linked into none, with its value hanging at the name.
    slsNAME *ConstantName(const char *symbol, slsDATA_TYPE *type, std::vector<uint32_t> words) {
        slsNAME *name = nullptr;
        slsNAME_Construct(get(), global, 1, 0, slvNAME_VARIABLE, type, Intern(symbol), 0, {0, 0},
                          &name);
        // The value can only be hung on after construction. A name left without it is refused by
        // the cache, as the "bare" case further down shows.
        if (name)
            name->u.variableInfo.constant = Const(type, std::move(words));
        return name;
    }
    slsDATA_TYPE *Arr(uint32_t token, int32_t length) { return Array(Type(token), length); }
};

TEST(VecConstantCache, EntriesDifferByTypeAndLengthNotOnlyByValues) {
    Lists c;
    const uint32_t one = FW(1.0f), two = FW(2.0f);
    // Cached in order; the table below asks with one constant each.
    slsNAME *vec3 = c.ConstantName("c_vec3", c.Type(T_VEC3), {one, two, one});
    slsNAME *vec2Array = c.ConstantName("c_vec2x2", c.Arr(T_VEC2, 2), {one, two, one, two});
    slsNAME *bvec2 = c.ConstantName("c_bvec2", c.Type(T_BVEC2), {1, 0});
    slsNAME *ivec2 = c.ConstantName("c_ivec2", c.Type(T_IVEC2), {1, 2});
    for (slsNAME *n : {vec3, vec2Array, bvec2, ivec2})
        ASSERT_EQ(sloCOMPILER_SetVecConstant(c.get(), n), 0);

    // Near misses change the type or length while keeping the words, or the reverse. For example,
    // vec2[1] equals the first two words of the cached vec2[2], and vec2[3] starts with all four
    // of them, so comparing just the common words would give a false hit.
    const struct {
        const char *what;
        slsDATA_TYPE *type;
        std::vector<uint32_t> words;
        slsNAME *expected;
    } cases[] = {
        {"equal vec3", c.Type(T_VEC3), {one, two, one}, vec3},
        {"vec3, other values", c.Type(T_VEC3), {one, two, two}, nullptr},
        {"ivec3 with the same bits", c.Type(T_IVEC3), {one, two, one}, nullptr},
        {"equal vec2[2]", c.Arr(T_VEC2, 2), {one, two, one, two}, vec2Array},
        {"ivec2[2] with the same bits", c.Arr(T_IVEC2, 2), {one, two, one, two}, nullptr},
        {"bvec2[2] prefix of nothing", c.Arr(T_BVEC2, 2), {1, 0, 1, 0}, nullptr},
        {"bvec2 equal", c.Type(T_BVEC2), {1, 0}, bvec2},
        {"vec2[1]: a prefix of the cached vec2[2]", c.Arr(T_VEC2, 1), {one, two}, nullptr},
        {"vec2[3] sharing the first four words",
         c.Arr(T_VEC2, 3),
         {one, two, one, two, one, two},
         nullptr},
        {"ivec2 equal", c.Type(T_IVEC2), {1, 2}, ivec2},
        {"uvec2 with the ivec2 bits", c.Type(T_UVEC2), {1, 2}, nullptr},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        // Starts as a non-null dummy so that a null result proves the lookup wrote its output on a
        // miss.
        slsNAME *found = reinterpret_cast<slsNAME *>(1);
        int32_t status = sloCOMPILER_GetVecConstant(c.get(), c.Const(tc.type, tc.words), &found);
        EXPECT_EQ(found, tc.expected);
        EXPECT_EQ(status, tc.expected ? 0 : slvSTATUS_NOT_IN_TABLE);
    }
}

// The list index is the component count minus one, so vec3 lands in list 2. Arrays go to the OTHER
// group whatever their element type, indexed by the element's components: ivec4[3] lands in OTHER,
// list 3.
TEST(VecConstantCache, ListsFollowTheGroupAndVectorSize) {
    Lists c;
    const struct {
        slsDATA_TYPE *type;
        uint32_t group;
        uint32_t list;
    } cases[] = {
        {c.Type(T_VEC3), slvVEC_CONSTANT_GROUP_FLOAT, 2},
        {c.Type(T_DVEC2), slvVEC_CONSTANT_GROUP_FLOAT, 1},
        {c.Type(T_IVEC4), slvVEC_CONSTANT_GROUP_INT, 3},
        {c.Type(T_UVEC2), slvVEC_CONSTANT_GROUP_UINT, 1},
        {c.Type(T_BVEC3), slvVEC_CONSTANT_GROUP_OTHER, 2},
        {c.Arr(T_VEC2, 2), slvVEC_CONSTANT_GROUP_OTHER, 1},
        {c.Arr(T_IVEC4, 3), slvVEC_CONSTANT_GROUP_OTHER, 3},
    };
    for (const auto &tc : cases) {
        // Sixteen words cover the longest row, ivec4[3] with twelve. The values do not matter
        // because only the placement is checked.
        slsNAME *n = c.ConstantName("k", tc.type, std::vector<uint32_t>(16, 0));
        ASSERT_EQ(sloCOMPILER_SetVecConstant(c.get(), n), 0);
        // No two rows share a group and list, so each name is the first one cached in its list.
        EXPECT_EQ(c->vecConstants[tc.group][tc.list].next, &n->node) << tc.group << "/" << tc.list;
    }

    // The most recently cached of two equal constants is found.
    slsNAME *first = c.ConstantName("a", c.Type(T_VEC4), {1, 2, 3, 4});
    slsNAME *second = c.ConstantName("b", c.Type(T_VEC4), {1, 2, 3, 4});
    // An equal value is no reason for refusal: both names are cached, and the lookup has to choose
    // between them.
    ASSERT_EQ(sloCOMPILER_SetVecConstant(c.get(), first), 0);
    ASSERT_EQ(sloCOMPILER_SetVecConstant(c.get(), second), 0);
    slsNAME *found = nullptr;
    EXPECT_EQ(sloCOMPILER_GetVecConstant(c.get(), c.Const(T_VEC4, {1, 2, 3, 4}), &found), 0);
    EXPECT_EQ(found, second);

    // Group lookup by element kind.
    slsLIST_NODE *lists = nullptr;
    const struct {
        uint32_t kind;
        int32_t status;
        uint32_t group;
    } kinds[] = {{slvTYPE_BOOL, 0, slvVEC_CONSTANT_GROUP_OTHER},
                 {slvTYPE_INT, 0, slvVEC_CONSTANT_GROUP_INT},
                 {slvTYPE_UINT, 0, slvVEC_CONSTANT_GROUP_UINT},
                 {slvTYPE_FLOAT, 0, slvVEC_CONSTANT_GROUP_FLOAT},
                 {slvTYPE_DOUBLE, 0, slvVEC_CONSTANT_GROUP_FLOAT},
                 {slvTYPE_HALF, slvSTATUS_COMPILE_ERROR, 0},
                 {slvTYPE_SAMPLER2D, slvSTATUS_COMPILE_ERROR, 0}};
    for (const auto &k : kinds) {
        EXPECT_EQ(sloCOMPILER_GetVecConstantLists(c.get(), k.kind, &lists), k.status) << k.kind;
        // The pointer is not reset between rows. The half row follows a successful double row, so
        // null there shows that the call clears its output on an error.
        EXPECT_EQ(lists, k.status == 0 ? c->vecConstants[k.group] : nullptr) << k.kind;
    }
}

TEST(VecConstantCache, ScalarsMatricesAndLinkedNamesAreRefused) {
    Lists c;
    // float[4] and mat2 hold four words just as a vec4 does, yet they are refused: the type
    // decides, not the amount of data.
    for (slsDATA_TYPE *type : {c.Type(T_FLOAT), c.Arr(T_FLOAT, 4), c.Type(T_MAT2), c.Type(T_INT)}) {
        slsNAME *n = c.ConstantName("s", type, {1, 2, 3, 4});
        EXPECT_EQ(sloCOMPILER_SetVecConstant(c.get(), n), slvSTATUS_COMPILE_ERROR);
        slsNAME *found = reinterpret_cast<slsNAME *>(1);
        EXPECT_EQ(sloCOMPILER_GetVecConstant(c.get(), n->u.variableInfo.constant, &found),
                  slvSTATUS_COMPILE_ERROR);
        EXPECT_EQ(found, nullptr);
    }
    // Refusal must come before linking, so after the four failed calls every list of every group
    // is still empty.
    for (auto &group : c->vecConstants)
        for (auto &list : group)
            EXPECT_TRUE(slsLIST_IsEmpty(&list));

    // A name of a space keeps its place in the space.
    slsNAME *declared = c.Name("declared", slvNAME_VARIABLE, c.Type(T_VEC2));
    // The type and value are valid for the cache, which leaves the existing link into the global
    // space as the only ground for refusal.
    declared->u.variableInfo.constant = c.Const(T_VEC2, {1, 2});
    EXPECT_EQ(sloCOMPILER_SetVecConstant(c.get(), declared), slvSTATUS_COMPILE_ERROR);
    // A name has one list node, so linking it into a cache as well would break the chain of the
    // space. It must still be the last name there.
    EXPECT_EQ(c.global->names.prev, &declared->node);
    // A name already cached is not linked twice.
    slsNAME *cached = c.ConstantName("cached", c.Type(T_VEC2), {1, 2});
    ASSERT_EQ(sloCOMPILER_SetVecConstant(c.get(), cached), 0);
    EXPECT_EQ(sloCOMPILER_SetVecConstant(c.get(), cached), slvSTATUS_COMPILE_ERROR);
    // A name without constant value.
    slsNAME *bare = nullptr;
    // Unlinked and of type vec2, this name lacks nothing but the constant.
    slsNAME_Construct(c.get(), c.global, 1, 0, slvNAME_VARIABLE, c.Type(T_VEC2), c.Intern("bare"),
                      0, {0, 0}, &bare);
    EXPECT_EQ(sloCOMPILER_SetVecConstant(c.get(), bare), slvSTATUS_COMPILE_ERROR);
}

TEST(CompileLists, SharedVariablesPushAndConstantVariablesAppend) {
    Lists c;
    slsNAME *a = c.Name("a", slvNAME_VARIABLE, c.Type(T_FLOAT));
    slsNAME *b = c.Name("b", slvNAME_VARIABLE, c.Type(T_FLOAT));
    ASSERT_EQ(sloCOMPILER_AddSharedVariable(c.get(), a), 0);
    ASSERT_EQ(sloCOMPILER_AddSharedVariable(c.get(), b), 0);
    slsLIST_NODE *shared = nullptr;
    ASSERT_EQ(sloCOMPILER_GetSharedVariableList(c.get(), &shared), 0);
    std::vector<slsNAME *> order;
    // The cast from node to entry relies on the list node being the first member of
    // slsSHARED_VARIABLE.
    slmLIST_FOR_EACH(shared, node)
        order.push_back(reinterpret_cast<slsSHARED_VARIABLE *>(node)->name);
    // Added as a then b, read back as b then a, since each new entry goes to the front.
    EXPECT_EQ(order, (std::vector<slsNAME *>{b, a}));

    ASSERT_EQ(sloCOMPILER_AddConstantVariable(c.get(), c.Const(T_VEC2, {1, 2})), 0);
    ASSERT_EQ(sloCOMPILER_AddConstantVariable(c.get(), c.Const(T_VEC3, {3, 4, 5})), 0);
    // The size is in bytes: two words for the vec2 and three for the vec3, at four bytes each,
    // make 20.
    c->constantBufferSize = 5 * 4;
    uint32_t buffer[5] = {};
    ASSERT_EQ(sloCOMPILER_InitializeConstantBuffer(c.get(), buffer), 0);
    // Values are packed in list order without padding: the vec2 fills words 0 and 1, the vec3
    // words 2 to 4. Adding at the front instead would give 3, 4, 5, 1, 2.
    EXPECT_EQ(std::vector<uint32_t>(buffer, buffer + 5), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    slsLIST_NODE *constants = nullptr;
    ASSERT_EQ(sloCOMPILER_GetConstantVariableList(c.get(), &constants), 0);
    // The getter hands out the list head inside the compiler, not a copy.
    EXPECT_EQ(constants, &c->constantVariables);
}

TEST(CompileLists, AllocationFailureIsFatalAndAddsNothing) {
    Lists c;
    slsNAME *a = c.Name("a", slvNAME_VARIABLE, c.Type(T_FLOAT));
    // Both arguments are built before a failure is armed, so that their own allocations cannot use
    // it up.
    sloIR_CONSTANT *k = c.Const(T_VEC2, {1, 2});
    // Only the entry's allocation fails; the log can still grow.
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, -3, 0);
    EXPECT_EQ(sloCOMPILER_AddSharedVariable(c.get(), a), slvSTATUS_OUT_OF_MEMORY);
    kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, -3, 0);
    EXPECT_EQ(sloCOMPILER_AddConstantVariable(c.get(), k), slvSTATUS_OUT_OF_MEMORY);
    kal_testctl_clear_failure(KAL_SVC_ALLOCATE);
    // A failed add must leave no partly made entry behind in either list.
    EXPECT_TRUE(slsLIST_IsEmpty(&c->sharedVariables));
    EXPECT_TRUE(slsLIST_IsEmpty(&c->constantVariables));
    EXPECT_NE(std::string(c.Log()).find("not enough memory"), std::string::npos);
}

} // namespace
