// Logical registers of names: each element of a name (all array dimensions)
// gets one logical register; a matrix element spans one temporary per
// column. Register tables are read back from the names and the shader
// object.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_gen_code.h"
#include "qx_glsl_generator.h"
#include "qx_glsl_name.h"
#include "qx_glsl_name_regs.h"
#include "qx_glsl_operand.h"
#include "qx_glsl_side_uniforms.h"
#include "qx_glsl_tokens.h"
#include "tsc.h"
#include "tsc_testctl.h"

namespace {

// Fixture that drives the register allocation of names on a bare compiler holding only a shader
// object and a code generator. A test makes names with Name, passes them to the allocation
// functions, then reads the result from two places: the name's own register array, through
// RegIndices, and the tables of c->binary (temporaries, variables, uniforms, outputs). SetUp must
// run before any allocation, as the registers are counted in the shader object it creates, and the
// allocations of one test add up in that object.
struct LogicalRegs : ::testing::Test {
    BareCompiler c;
    sloCODE_GENERATOR generator{};
    // Owns the names. The vector may move its unique_ptrs as it grows, but the slsNAME objects
    // stay where they are, so pointers returned by Name stay valid until the test ends.
    std::vector<std::unique_ptr<slsNAME>> names;

    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxSHADER_Construct(qxSHADER_TYPE_FRAGMENT, &c->binary), 0);
        generator.nextOutputLocation = 0;
        // The compiler only borrows the generator, which is a member declared after c and so
        // destroyed before it. TearDown clears the pointer for that reason, and likewise the one
        // to the destroyed shader object.
        c->codeGenerator = &generator;
    }
    void TearDown() override {
        qxSHADER_Destroy(c->binary);
        c->binary = nullptr;
        c->codeGenerator = nullptr;
    }

    // A name of `token` with the given array lengths (outermost first).
    slsNAME *Name(const char *symbol, uint32_t token, uint8_t qualifier,
                  std::vector<int32_t> lengths = {}) {
        slsDATA_TYPE *type = nullptr;
        // EXPECT is used here because the ASSERT macros return without a value, which does not
        // compile in a function that returns a pointer.
        EXPECT_EQ(slsDATA_TYPE_Construct(c.get(), token, nullptr, &type), 0);
        if (!lengths.empty()) {
            slsDATA_TYPE *array = nullptr;
            EXPECT_EQ(slsDATA_TYPE_ConstructArraysOfArrays(c.get(), type, (int32_t)lengths.size(),
                                                           lengths.data(), 0, &array),
                      0);
            type = array;
        }
        // Set after the array step on purpose: type is by now the outermost type, the one the name
        // points to. Set earlier, the qualifier would land on the element type of an array name.
        type->qualifier = qualifier;
        type->precision = slvPRECISION_HIGH;
        auto name = std::make_unique<slsNAME>();
        // Everything not set below starts as zero, including the register array, its count and the
        // side uniform slots. The tests of failing allocations rely on this when they expect a
        // count of 0.
        std::memset(name.get(), 0, sizeof(slsNAME));
        name->type = slvNAME_VARIABLE;
        name->symbol = symbol;
        name->dataType = type;
        names.push_back(std::move(name));
        return names.back().get();
    }

    // First register index of each element, in element order. A name without registers gives an
    // empty vector, since the loop never touches the array pointer when the count is 0.
    static std::vector<uint32_t> RegIndices(const slsNAME *name) {
        std::vector<uint32_t> out;
        const auto *regs = static_cast<const slsLOGICAL_REG *>(name->logicalRegs);
        for (uint32_t i = 0; i < name->logicalRegCount; ++i)
            out.push_back(regs[i].regIndex);
        return out;
    }
};

TEST_F(LogicalRegs, LocalMat3ArrayTakesSixTemporariesInTwoRegisters) {
    // The expected values are relative to the count at this point, so the test does not depend on
    // how many temporaries a new shader object starts with.
    const uint32_t before = c->binary->tempRegCount;
    slsNAME *m = Name("m", T_MAT3, slvSTORAGE_NONE, {2});
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, m), 0) << c.Log();
    // A mat3 element spans three temporaries, one per column: element 0 starts at before, element
    // 1 at before + 3, and the count ends at before + 6.
    EXPECT_EQ(std::vector<uint32_t>({before, before + 3}), RegIndices(m));
    EXPECT_EQ(before + 6, c->binary->tempRegCount);
    const auto *regs = static_cast<const slsLOGICAL_REG *>(m->logicalRegs);
    EXPECT_EQ((uint32_t)qxSHADER_FLOAT_3X3, regs[0].dataType);
    ASSERT_EQ(1u, c->binary->variableCount);
    EXPECT_STREQ("m", c->binary->variables[0].name);
    EXPECT_EQ(before, c->binary->variables[0].tempIndex);
    // The variable's length counts the two matrices, not the six temporaries they span.
    EXPECT_EQ(2u, c->binary->variables[0].arrayLength);
    // A second allocation keeps the registers.
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, m), 0);
    EXPECT_EQ(before + 6, c->binary->tempRegCount);
}

TEST_F(LogicalRegs, ArraysOfArraysCountEveryElement) {
    const uint32_t before = c->binary->tempRegCount;
    slsNAME *v = Name("v", T_VEC4, slvSTORAGE_NONE, {2, 3});
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, v), 0) << c.Log();
    // Two arrays of three vec4 make 2 * 3 = 6 elements of one temporary each, so the indices run
    // on without a gap across the inner arrays.
    EXPECT_EQ(
        std::vector<uint32_t>({before, before + 1, before + 2, before + 3, before + 4, before + 5}),
        RegIndices(v));
}

TEST_F(LogicalRegs, UniformVec4ArrayHasIndicesInsideOneUniform) {
    slsNAME *u = Name("u", T_VEC4, slvSTORAGE_UNIFORM, {3});
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, u), 0) << c.Log();
    // Unlike temporaries, uniform registers are numbered from 0 inside their own uniform. The
    // index alone does not name the uniform, so the loop below checks that each element's ownerRef
    // leads to the one entry.
    EXPECT_EQ(std::vector<uint32_t>({0, 1, 2}), RegIndices(u));
    ASSERT_EQ(1u, c->binary->uniformCount);
    EXPECT_EQ(3u, c->binary->uniforms[0].arraySize);
    const auto *regs = static_cast<const slsLOGICAL_REG *>(u->logicalRegs);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(&c->binary->uniforms[0], slUniformOfRef(c.get(), regs[i].ownerRef));
}

TEST_F(LogicalRegs, UniformMat4ArrayElementsFourRegistersApart) {
    slsNAME *u = Name("t", T_MAT4, slvSTORAGE_UNIFORM, {2});
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, u), 0) << c.Log();
    // A mat4 element takes four registers, so the second one starts at index 4 of the same
    // uniform.
    EXPECT_EQ(std::vector<uint32_t>({0, 4}), RegIndices(u));
}

TEST_F(LogicalRegs, OutputsWithoutLocationsTakeConsecutiveLocations) {
    slsNAME *a = Name("a", T_VEC4, slvSTORAGE_FRAGMENT_OUT);
    slsNAME *b = Name("b", T_VEC4, slvSTORAGE_FRAGMENT_OUT, {2});
    slsNAME *d = Name("d", T_VEC4, slvSTORAGE_FRAGMENT_OUT);
    for (slsNAME *n : {a, b, d})
        ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, n), 0) << c.Log();
    // The array takes one location per element: a gets 0, b gets 1 and 2, d gets 3, which leaves 4
    // as the next free one. The counter lives in the generator, so it carries over from name to
    // name.
    EXPECT_EQ(4, generator.nextOutputLocation);
    struct Expect {
        const char *name;
        int32_t location;
    } const expected[] = {{"a", 0}, {"b", 1}, {"d", 3}};
    // Outputs are looked up by name, so the order of the table does not matter. The first entry of
    // that name is the one judged, which for the array b must hold its first location; found
    // catches a name with no entry.
    for (const Expect &e : expected) {
        bool found = false;
        for (uint32_t i = 0; i < c->binary->outputCount; ++i) {
            if (std::string(c->binary->outputs[i].name) == e.name) {
                EXPECT_EQ(e.location, c->binary->outputs[i].location) << e.name;
                found = true;
                break;
            }
        }
        EXPECT_TRUE(found) << e.name;
    }
    EXPECT_EQ(2u, b->logicalRegCount);
}

// A struct type without its fields (a malformed type) is an error and
// leaves the name without registers.
TEST_F(LogicalRegs, StructWithoutFieldsIsAnError) {
    slsNAME *s = Name("s", T_VEC4, slvSTORAGE_NONE);
    s->dataType->elementType = slvTYPE_STRUCT;
    EXPECT_EQ(slvSTATUS_COMPILE_ERROR, _AllocLogicalRegOrArray(c.get(), 3, 0, s));
    EXPECT_EQ(0u, s->logicalRegCount);
}

} // namespace

namespace {

// Side uniforms of a sampler: children of the sampler's uniform, chained in
// creation order, stored in the name's slots; the image size links back.
TEST_F(LogicalRegs, SamplerSideUniformsAreChildrenOfTheSamplerUniform) {
    // Allocated first so that the sampler's uniform sits at index 1. The parent expected below is
    // then distinct from a field left at 0.
    slsNAME *other = Name("o", T_VEC4, slvSTORAGE_UNIFORM);
    slsNAME *s = Name("tex", T_SAMPLER2DARRAY, slvSTORAGE_UNIFORM);
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, other), 0) << c.Log();
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, s), 0) << c.Log();
    ASSERT_EQ(2u, c->binary->uniformCount);
    // The order of these three calls fixes the expected chain. The new uniforms land at indices 2,
    // 3 and 4, and each prevSibling names the one made just before: -1 for the first, then 2, then
    // 3.
    ASSERT_EQ(slAllocSamplerLevelBaseSize(c.get(), s), 0) << c.Log();
    ASSERT_EQ(slAllocSamplerLodMinMax(c.get(), s), 0) << c.Log();
    ASSERT_EQ(slAllocSamplerHWLevelBaseSize(c.get(), s), 0) << c.Log();
    ASSERT_EQ(5u, c->binary->uniformCount);
    // Taken only after all the allocations, because adding a uniform can move the table.
    const qxUNIFORM *u = c->binary->uniforms;
    struct Row {
        const char *name;
        uint32_t dataType;
        uint8_t kind;
        int16_t previous;
    } const rows[] = {{"#tex$LevelBaseSize", qxSHADER_INTEGER_X4, 6, -1},
                      {"#tex$LodMinMax", qxSHADER_FLOAT_X3, 5, 2},
                      {"#tex$HWLevelBaseSize", qxSHADER_INTEGER_X4, 7, 3}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(rows[i].name, u[2 + i].name);
        EXPECT_EQ(rows[i].dataType, u[2 + i].dataType);
        EXPECT_EQ(rows[i].kind, u[2 + i].category);
        EXPECT_EQ(1, u[2 + i].parent);
        EXPECT_EQ(rows[i].previous, u[2 + i].prevSibling);
        EXPECT_EQ((uint32_t)slvPRECISION_MEDIUM, u[2 + i].precision);
    }
    EXPECT_EQ(&u[3], slUniformOfRef(c.get(), s->u.variableInfo.lodMinMax));
    // Both level base size makers store into this one slot, so it refers to the one made last, the
    // HW uniform at index 4, and no longer to the one at index 2.
    EXPECT_EQ(&u[4], slUniformOfRef(c.get(), s->u.variableInfo.levelBaseSize));
    EXPECT_EQ(-1, slAllocSamplerLodMinMax(c.get(), nullptr));
}

TEST_F(LogicalRegs, PlainSamplerLevelBaseSizeIsInt3) {
    slsNAME *s = Name("smp", T_SAMPLER2D, slvSTORAGE_UNIFORM);
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, s), 0) << c.Log();
    ASSERT_EQ(slAllocSamplerLevelBaseSize(c.get(), s), 0) << c.Log();
    ASSERT_EQ(2u, c->binary->uniformCount);
    EXPECT_STREQ("#smp$LevelBaseSize", c->binary->uniforms[1].name);
    // Three components are enough for a plain 2D sampler; the array sampler of the test above gets
    // four.
    EXPECT_EQ((uint32_t)qxSHADER_INTEGER_X3, c->binary->uniforms[1].dataType);
}

TEST_F(LogicalRegs, ImageSizeUniformLinksTheImage) {
    slsNAME *other = Name("o", T_VEC4, slvSTORAGE_UNIFORM);
    slsNAME *image = Name("img", T_IMAGE2D, slvSTORAGE_UNIFORM);
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, other), 0) << c.Log();
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, image), 0) << c.Log();
    ASSERT_EQ(slAllocImageSizeUniform(c.get(), image, qxSHADER_INTEGER_X2), 0) << c.Log();
    ASSERT_EQ(3u, c->binary->uniformCount);
    const qxUNIFORM &u = c->binary->uniforms[2];
    EXPECT_STREQ("#sh_imageSize$img", u.name);
    EXPECT_EQ((uint32_t)qxSHADER_INTEGER_X2, u.dataType);
    // An image size uniform is not a child of the image's uniform and joins no sibling chain. Its
    // link is extraIndex, which is 1 here because the other uniform holds index 0.
    EXPECT_EQ(-1, u.parent);
    EXPECT_EQ(-1, u.prevSibling);
    EXPECT_EQ(qxUNIFORM_FLAG_IMAGE_SIZE, u.flags & qxUNIFORM_FLAG_IMAGE_SIZE);
    EXPECT_EQ(1, u.extraIndex);
    // Images keep the reference in the same slot that samplers use for the level base size.
    EXPECT_EQ(&u, slUniformOfRef(c.get(), image->u.variableInfo.levelBaseSize));
}

// A side uniform made when the uniform table is full moves the table: the
// names' registers and slots hold references, so every one of them still
// finds its own uniform afterwards (under ASan or valgrind a stale pointer
// would be a read of freed memory). Each maker, sampler and image alike.
TEST_F(LogicalRegs, SideUniformsMadeWhenTheTableIsFullKeepEveryReference) {
    slsNAME *s = Name("tex", T_SAMPLER2D, slvSTORAGE_UNIFORM);
    slsNAME *image = Name("img", T_IMAGE2D, slvSTORAGE_UNIFORM);
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, s), 0) << c.Log();
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, image), 0) << c.Log();
    // Reads the reference anew from the name on each call, so that the checks after a table move
    // see what the name holds at that time.
    const auto firstReg = [](const slsNAME *n) {
        return static_cast<const slsLOGICAL_REG *>(n->logicalRegs)[0].ownerRef;
    };
    struct Maker {
        const char *made;
        std::function<int32_t()> make;
        // A function and not a value, because the slot is only filled in when make has run.
        std::function<uint32_t()> slot;
    } const makers[] = {
        {"#tex$LevelBaseSize", [&] { return slAllocSamplerLevelBaseSize(c.get(), s); },
         [&] { return s->u.variableInfo.levelBaseSize; }},
        {"#tex$HWLevelBaseSize", [&] { return slAllocSamplerHWLevelBaseSize(c.get(), s); },
         [&] { return s->u.variableInfo.levelBaseSize; }},
        {"#tex$LodMinMax", [&] { return slAllocSamplerLodMinMax(c.get(), s); },
         [&] { return s->u.variableInfo.lodMinMax; }},
        {"#sh_imageSize$img",
         [&] { return slAllocImageSizeUniform(c.get(), image, qxSHADER_INTEGER_X2); },
         [&] { return image->u.variableInfo.levelBaseSize; }},
    };
    for (const Maker &m : makers) {
        SCOPED_TRACE(m.made);
        // Fills the table to its capacity before each maker, so that the one uniform the maker
        // adds has to grow it. This is repeated per maker because the previous growth left free
        // room.
        while (c->binary->uniformCount < c->binary->uniformCapacity)
            ASSERT_EQ(qxSHADER_AddUniformEx1(c->binary, "filler", qxSHADER_FLOAT_X4, 3, -1, 0, -1,
                                             0, nullptr, 0, 0, -1, -1, 0, nullptr, nullptr),
                      0);
        // The count before the call is also the index the new uniform must get.
        const uint32_t full = c->binary->uniformCount;
        ASSERT_EQ(0, m.make()) << c.Log();
        EXPECT_EQ(full + 1, c->binary->uniformCount);
        const qxUNIFORM *made = slUniformOfRef(c.get(), m.slot());
        ASSERT_NE(nullptr, made);
        EXPECT_STREQ(m.made, made->name);
        EXPECT_EQ(&c->binary->uniforms[full], made);
        ASSERT_NE(nullptr, slUniformOfRef(c.get(), firstReg(s)));
        EXPECT_STREQ("tex", slUniformOfRef(c.get(), firstReg(s))->name);
        EXPECT_STREQ("img", slUniformOfRef(c.get(), firstReg(image))->name);
    }
    // The image size maker runs last, so its uniform is the last entry. It must still link the
    // image at index 1, the second uniform allocated, after all the moves.
    EXPECT_EQ(1, c->binary->uniforms[c->binary->uniformCount - 1].extraIndex);
}

} // namespace

namespace {

TEST_F(LogicalRegs, ParameterTakesACopyOfItsAliasRegisters) {
    slsNAME *declared = Name("p", T_MAT3, slvSTORAGE_NONE, {2});
    ASSERT_EQ(slsNAME_AllocLogicalRegs(c.get(), &generator, declared), 0) << c.Log();
    slsNAME *parameter = Name("p", T_MAT3, slvSTORAGE_NONE, {2});
    parameter->type = slvNAME_PARAMETER;
    // A parameter with an alias gets no temporaries of its own: it shares the register indices of
    // the declared name, which therefore has to be allocated first.
    parameter->u.parameterInfo.aliasName = declared;
    const uint32_t temps = c->binary->tempRegCount;
    ASSERT_EQ(slsNAME_AllocLogicalRegs(c.get(), &generator, parameter), 0) << c.Log();
    EXPECT_EQ(temps, c->binary->tempRegCount);
    EXPECT_EQ(RegIndices(declared), RegIndices(parameter));
    // The indices are equal but the arrays are separate, so a change to one name's register
    // records does not reach the other's.
    EXPECT_NE(declared->logicalRegs, parameter->logicalRegs);
    EXPECT_EQ(-1, slsNAME_AllocLogicalRegs(c.get(), &generator, nullptr));
    EXPECT_EQ(-1, slsNAME_CloneContext(c.get(), parameter, nullptr));
    EXPECT_EQ(0, slsNAME_FreeLogicalRegs(c.get(), parameter));
    // The call reports success yet leaves the count in place, so a count above 0 does not tell
    // that the registers were never freed.
    EXPECT_EQ(2u, parameter->logicalRegCount);
    EXPECT_EQ(-1, slsNAME_FreeLogicalRegs(c.get(), nullptr));
}

TEST_F(LogicalRegs, BlockInstancesFailAsNotBuilt) {
    slsNAME *b = Name("blk", T_VEC4, slvSTORAGE_UNIFORM);
    b->dataType->elementType = slvTYPE_UNIFORM_BLOCK;
    EXPECT_EQ(slvSTATUS_COMPILE_ERROR, slsNAME_AllocLogicalRegs(c.get(), &generator, b));
    EXPECT_EQ(0u, b->logicalRegCount);
}

// Assigning a sampler: a sampler uniform gives its index (get_sampler_idx
// on the uniform); another sampler value is copied as an int handle
// (sampler_assign). Both write the int handle into the target's register.
TEST_F(LogicalRegs, SamplerAssignmentTakesTheUniformIndexOrCopiesTheHandle) {
    // The fixture makes no emitter, so the test that reads emitted instructions has to construct
    // one before generating code.
    ASSERT_EQ(sloCODE_EMITTER_Construct(c.get(), &c->codeEmitter), 0);
    slsNAME *s = Name("tex", T_SAMPLER2D, slvSTORAGE_UNIFORM);
    ASSERT_EQ(_AllocLogicalRegOrArray(c.get(), 1, 0, s), 0) << c.Log();
    const auto *reg = static_cast<const slsLOGICAL_REG *>(s->logicalRegs);
    slsLOPERAND target{};
    target.dataType = qxSHADER_SAMPLER_2D;
    target.reg.dataType = qxSHADER_SAMPLER_2D;
    target.reg.precision = slvPRECISION_HIGH;
    target.reg.regIndex = 9;
    // Selects a single component although the target is a sampler, since an int handle is what
    // gets written. This is the 0x1 in the low four bits of control checked below.
    target.reg.componentSelection = slGetDefaultComponentSelection(qxSHADER_INTEGER_X1);
    slsROPERAND fromUniform{};
    fromUniform.dataType = qxSHADER_SAMPLER_2D;
    fromUniform.isReg = 1;
    fromUniform.u.reg.dataType = qxSHADER_SAMPLER_2D;
    fromUniform.u.reg.qualifier = slvSTORAGE_UNIFORM;
    fromUniform.u.reg.ownerRef = reg->ownerRef;
    fromUniform.u.reg.componentSelection = slGetDefaultComponentSelection(qxSHADER_SAMPLER_2D);
    // Same operand, but with no uniform behind it: the qualifier and ownerRef are cleared and the
    // value is in temporary 4. That difference alone must select the copy over the index lookup.
    slsROPERAND fromTemp = fromUniform;
    fromTemp.u.reg.qualifier = slvSTORAGE_NONE;
    fromTemp.u.reg.ownerRef = 0;
    fromTemp.u.reg.regIndex = 4;
    ASSERT_EQ(slGenAssignSamplerCode(c.get(), 3, 0, &target, &fromUniform), 0) << c.Log();
    ASSERT_EQ(slGenAssignSamplerCode(c.get(), 4, 0, &target, &fromTemp), 0) << c.Log();
    ASSERT_EQ(slEmitCurrentCode(c.get()), 0);
    ASSERT_EQ(2u, c->binary->codeCount);
    const qxSL_INSTRUCTION &index = c->binary->code[0], &copy = c->binary->code[1];
    EXPECT_EQ((uint32_t)qxSL_GET_SAMPLER_IDX, index.opcode);
    EXPECT_EQ((uint32_t)qxSL_SOURCE_UNIFORM, index.source[0].kind);
    // References count from one and table indices from zero, so the uniform at index 0 has
    // reference 1. That leaves 0 free to mean no owner, as in fromTemp.
    EXPECT_EQ(reg->ownerRef - 1, index.source[0].index);
    EXPECT_EQ((uint32_t)qxSL_SAMPLER_ASSIGN, copy.opcode);
    EXPECT_EQ((uint32_t)qxSL_SOURCE_TEMP, copy.source[0].kind);
    EXPECT_EQ(4u, copy.source[0].index);
    EXPECT_EQ((uint32_t)qxSL_INTEGER, copy.source[0].format);
    for (const qxSL_INSTRUCTION *in : {&index, &copy}) {
        EXPECT_EQ(9u, in->targetRegister);
        EXPECT_EQ((uint32_t)qxSL_INTEGER, in->format);
        EXPECT_EQ(0x1u, in->control & 0xFu);
    }
    EXPECT_EQ(-1, slGenAssignSamplerCode(c.get(), 4, 0, nullptr, &fromTemp));
}

// The result is the length of the root name, searched only within the given length. In "abc[2].x"
// the bracket at 3 comes before the dot at 6, so 3 is returned. With no separator in range the
// length itself comes back: "ab.c" with length 2 gives 2, as its dot lies just outside, and length
// 0 gives 0.
TEST(RootIdIndex, FirstDotOrBracket) {
    EXPECT_EQ(1, _getTheRootIdIndex("a.b", 3));
    EXPECT_EQ(3, _getTheRootIdIndex("abc[2].x", 8));
    EXPECT_EQ(4, _getTheRootIdIndex("abcd", 4));
    EXPECT_EQ(2, _getTheRootIdIndex("ab.c", 2));
    EXPECT_EQ(0, _getTheRootIdIndex("a.b", 0));
}

} // namespace
