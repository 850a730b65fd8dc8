// Post-generation steps on a shader object built in the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compiler_fixture.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_extension_table.h"
#include "qx_glsl_name.h"
#include "qx_glsl_post_generation.h"
#include "tsc_shader.h"
#include "tsc_testctl.h"
#include "tsc_types.h"

namespace {

// Runs the steps that follow code generation on shader objects assembled by hand: activating
// uniforms of shared and std140 blocks, widening a compute built-in input, and clearing index
// registers before indexed gl_FragData writes. A test fills an Object, points a compile object's
// binary at its shader, calls one step and inspects the shader's arrays. Uniforms and blocks refer
// to one another by index, so the order in which a test adds them matters. The gl_FragData tests
// use a larger fixture that also supplies the built-in name space, and can make a chosen back-end
// call fail.
struct Object {
    qxSHADER *shader = nullptr;
    Object(uint32_t kind = 1) { qxSHADER_Construct(kind, &shader); }
    ~Object() { qxSHADER_Destroy(shader); }
    int16_t Uniform(uint8_t category, int16_t blockIndex, uint32_t flags) {
        int16_t index = -1;
        qxUNIFORM *u = nullptr;
        qxSHADER_AddUniformEx1(shader, "u", qxSHADER_FLOAT_X4, 0, -1, 0, 0, 0, nullptr, category, 0,
                               -1, -1, 0, &index, &u);
        // Both fields are overwritten after the add call, so a test controls the exact starting
        // state whatever the back end chose.
        u->blockIndex = blockIndex;
        u->flags = flags;
        return index;
    }
    void Block(uint8_t layout, int16_t ownUniform) {
        qxSHADER_AddUniformBlock(shader, "B", layout, ownUniform, nullptr);
    }
    uint32_t Flags(int16_t i) const { return shader->uniforms[i].flags; }
};

TEST(PostGeneration, UniformsOfSharedAndStd140BlocksBecomeActive) {
    Object o;
    // Blocks: 0 shared, 1 std140, 2 packed, 3 std430 (not a uniform-block layout here).
    const int16_t own0 = o.Uniform(0, -1, 0x200 | 0x1);
    const int16_t own1 = o.Uniform(0, -1, 0x200);
    const int16_t own2 = o.Uniform(0, -1, 0x200);
    // The order of these calls fixes the block indices 0 to 3 that the members table uses.
    o.Block(0x1, own0);
    o.Block(0x2, own1);
    o.Block(0x0, own2);
    o.Block(0x8, -1);
    // Activation swaps 0x200 for 0x4000 and keeps the other bits: 0x210 becomes 0x4010. A member
    // qualifies only with category 3 and a block index naming a shared or std140 block.
    const struct {
        int16_t block;
        uint8_t category;
        uint32_t expected;
    } members[] = {
        {0, 3, 0x4000 | 0x10}, // member of the shared block
        {1, 3, 0x4000 | 0x10}, // member of the std140 block
        {2, 3, 0x200 | 0x10},  // packed: unchanged
        {3, 3, 0x200 | 0x10},  // std430: unchanged
        {0, 0, 0x200 | 0x10},  // not a block member
        {-1, 3, 0x200 | 0x10}, // no block
        {40, 3, 0x200 | 0x10}, // index beyond the blocks: skipped
    };
    std::vector<int16_t> indices;
    for (const auto &m : members)
        indices.push_back(o.Uniform(m.category, m.block, 0x200 | 0x10));

    BareCompiler c;
    c->binary = o.shader;
    EXPECT_EQ(sloCOMPILER_ActiveUniformsWithSharedOrStd140(c.get()), 0);
    // The block's own uniform is activated as well as its members: 0x201 becomes 0x4001, with the
    // low bit kept.
    EXPECT_EQ(o.Flags(own0), 0x4000u | 0x1u);
    EXPECT_EQ(o.Flags(own1), 0x4000u);
    EXPECT_EQ(o.Flags(own2), 0x200u);
    for (size_t i = 0; i < indices.size(); ++i)
        EXPECT_EQ(o.Flags(indices[i]), members[i].expected) << i;

    // A block whose own-uniform index names no uniform is skipped.
    o.Block(0x2, 999);
    // This run also passes over uniforms that are already active, and still succeeds.
    EXPECT_EQ(sloCOMPILER_ActiveUniformsWithSharedOrStd140(c.get()), 0);
    c->binary = nullptr;
    EXPECT_EQ(sloCOMPILER_ActiveUniformsWithSharedOrStd140(c.get()), 0);
}

TEST(PostGeneration, ComputeBuiltInInputBecomesUvec4) {
    // Kind 3 is the compute case and kind 1 the control, where the same attribute must keep its
    // three components.
    for (uint32_t kind : {3u, 1u}) {
        Object o(kind);
        qxATTRIBUTE *a = nullptr;
        qxATTRIBUTE *b = nullptr;
        qxSHADER_AddAttributeWithLocation(o.shader, "gl_x", qxSHADER_UINT_X3, 0, 1, 0, 0, 0, -1, -1,
                                          0, 0, &a);
        qxSHADER_AddAttributeWithLocation(o.shader, "gl_y", qxSHADER_UINT_X3, 0, 1, 0, 0, 0, -1, -1,
                                          0, 0, &b);
        // The step goes by this code, not by the attribute's name: only -12 is widened, and the
        // neighbour with -11 stays as it is for either kind.
        o.shader->attributes[0].builtinNameCode = -12;
        o.shader->attributes[1].builtinNameCode = -11;
        BareCompiler c;
        c->binary = o.shader;
        EXPECT_EQ(sloCOMPILER_UpdateBuiltinDataType(c.get()), 0);
        EXPECT_EQ(o.shader->attributes[0].dataType,
                  kind == 3 ? qxSHADER_UINT_X4 : qxSHADER_UINT_X3);
        EXPECT_EQ(o.shader->attributes[1].dataType, qxSHADER_UINT_X3);
    }
}

TEST(PostGeneration, StorageBlocksStayUnmarkedWhenPackingFails) {
    // Code generation's packing is not in this library: its placeholder
    // fails, which ends the step before any storage block is looked at.
    Object o;
    const int16_t own = o.Uniform(0, -1, 0x200);
    qxSHADER_AddStorageBlock(o.shader, "S", 0x8, own, nullptr);
    BareCompiler c;
    c->binary = o.shader;
    // The step reports 0 although nothing was marked, so a caller cannot learn from the status
    // that activation was skipped.
    EXPECT_EQ(sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(c.get()), 0);
    EXPECT_EQ(o.Flags(own), 0x200u);
    c->binary = nullptr;
    EXPECT_EQ(sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(c.get()), 0);
}

// A fragment object with a built-in space holding gl_FragData, whose
// logical register is R = 5, compiled as ESSL 1.00 with the back end's
// fragment-data switch on.
struct FragDataFixture {
    static constexpr uint16_t kReg = 5;
    // Declared before c, so it is destroyed after the compile object whose binary points at its
    // shader.
    Object o{2};
    BareCompiler c;
    slsNAME_SPACE space{};
    slsDATA_TYPE type{};
    slsNAME name{};
    slsLOGICAL_REG reg{};

    // Sets up every condition the fix-up needs; OtherObjectsAreLeftAlone then breaks them one at a
    // time. The name, type and register are linked by pointers to sibling members, so a fixture
    // must stay where it was built and not be copied.
    FragDataFixture() {
        // Clears any failure armed earlier; the destructor does the same, so an injected failure
        // cannot reach the next test.
        tsc_testctl_reset();
        slsLIST_Initialize(&space.names);
        type.qualifier = slvSTORAGE_FRAGMENT_OUT;
        name.type = slvNAME_VARIABLE;
        name.symbol = "gl_FragData";
        name.dataType = &type;
        name.isBuiltIn = 1;
        name.u.variableInfo.isReferenced = 1;
        reg.regIndex = kReg;
        name.logicalRegCount = 1;
        name.logicalRegs = &reg;
        slsLIST_InsertLast(&space.names, &name.node);
        c->builtinSpace = &space;
        c->langVersion = slmVERSION_ES100;
        c->shaderType = 2;
        c->binary = o.shader;
        o.shader->fragDataSwitch = 1;
    }
    ~FragDataFixture() { tsc_testctl_reset(); }
    // Appends one instruction writing target through index component `component`
    // (0: not indexed) with index register `indexReg`, and one source.
    void Code(uint32_t opcode, uint32_t target, uint32_t component, uint16_t indexReg,
              uint32_t srcLoc) {
        // The opcode must be added before its source, which belongs to the instruction just
        // appended. A failed ASSERT here returns only from this helper, and the calling test goes
        // on.
        ASSERT_EQ(qxSHADER_AddOpcodeConditionIndexedWithPrecision(o.shader, opcode, qxSL_ALWAYS,
                                                                  target, 0xF, component, indexReg,
                                                                  qxSL_FLOAT, 2, srcLoc),
                  0);
        ASSERT_EQ(qxSHADER_AddSourceIndexedWithPrecision(o.shader, qxSL_SOURCE_TEMP, 1, 0xE4, 0, 0,
                                                         qxSL_FLOAT, 2),
                  0);
    }
    // Gives the whole object as text, so that a before and after comparison covers more than the
    // fields a test names. The dump's buffer belongs to the caller and is released with free; a
    // null dump becomes an empty string.
    std::string Dump() const {
        char *text = tsc_testctl_dump_shader(o.shader);
        std::string s = text ? text : "";
        std::free(text);
        return s;
    }
};

// Expects a move of constant 0 into one component of the index register, placed ahead of an
// indexed write. It carries the source location of the instruction it serves, so both map to the
// same place in the shader text.
void ExpectZeroIndexMove(const qxSL_INSTRUCTION &c, uint16_t indexReg, uint32_t enable,
                         uint32_t srcLoc) {
    EXPECT_EQ(c.opcode, qxSL_MOV);
    EXPECT_EQ(c.condition, qxSL_ALWAYS);
    EXPECT_EQ(c.targetRegister, indexReg);
    // Comparing the whole control word also proves that the index component bits, 4 to 6, are
    // zero.
    EXPECT_EQ(c.control, enable); // not indexed itself
    EXPECT_EQ(c.format, 0u);
    EXPECT_EQ(c.precision, 4u);
    EXPECT_EQ(c.srcLoc, srcLoc);
    // Must be an ASSERT, since the lines below read source[0].
    ASSERT_EQ(c.sourceCount, 1u);
    EXPECT_EQ(c.source[0].kind, uint32_t(qxSL_SOURCE_CONSTANT));
    EXPECT_EQ(c.source[0].value, 0u);
    EXPECT_EQ(c.source[0].format, 0u);
}

TEST(PostGenerationFragData, ZeroIsWrittenIntoTheIndexBeforeEachIndexedWrite) {
    FragDataFixture f;
    const uint32_t R = FragDataFixture::kReg;
    f.Code(qxSL_MOV, R, 1, 9, 0x10001);  // 0: indexed by r9.x      -> fixed
    f.Code(qxSL_ADD, 7, 2, 9, 0x10002);  // 1: another register     -> kept
    f.Code(qxSL_JMP, R, 3, 9, 0x10003);  // 2: jump                 -> skipped
    f.Code(qxSL_MOV, R, 0, 9, 0x10004);  // 3: not indexed          -> kept
    f.Code(qxSL_MOV, R, 3, 11, 0x10005); // 4: indexed by r11.z     -> fixed
    f.Code(qxSL_CALL, R, 1, 9, 0x10006); // 5: call                 -> skipped
    f.Code(qxSL_MOV, R, 6, 12, 0x10007); // 6: component 6 -> .w    -> fixed
    ASSERT_EQ(f.o.shader->currentCode, 6);
    ASSERT_EQ(f.o.shader->currentSource, 2u);

    EXPECT_EQ(sloCOMPILER_CheckAssignmentForGLFragData(f.c.get()), 0);

    qxSHADER *s = f.o.shader;
    // Seven instructions plus one move for each of the three indexed writes to R.
    ASSERT_EQ(s->codeCount, 10u);
    // Each move takes the old slot of its instruction plus the number of moves inserted earlier in
    // the code: old 0 gives 0, old 4 gives 4 + 1 = 5, and old 6 gives 6 + 2 = 8.
    ExpectZeroIndexMove(s->code[0], 9, 0x1, 0x10001);
    ExpectZeroIndexMove(s->code[5], 11, 0x4, 0x10005);
    ExpectZeroIndexMove(s->code[8], 12, 0x8, 0x10007);
    // Pairs of new slot and source location. Old instructions 1 to 3 have one move ahead of them
    // and shift by one, old 5 has two and lands on 7, and old 6 has all three and lands on 9.
    const uint32_t kept[][2] = {{1, 0x10001}, {2, 0x10002}, {3, 0x10003}, {4, 0x10004},
                                {6, 0x10005}, {7, 0x10006}, {9, 0x10007}};
    for (const auto &k : kept) {
        EXPECT_EQ(s->code[k[0]].srcLoc, k[1]) << k[0];
        EXPECT_EQ(s->code[k[0]].sourceCount, 1u) << k[0];
    }
    // The current instruction is still the last one, three slots further on.
    EXPECT_EQ(s->currentCode, 9);
    EXPECT_EQ(s->currentSource, 2u);
    // The object keeps building after the step: the next opcode is appended.
    EXPECT_EQ(qxSHADER_AddOpcode(s, qxSL_MOV, 1, 0xF, 0, 2, 0), 0);
    EXPECT_EQ(s->codeCount, 11u);
    // Had the current index stayed at 6, an append based on it could have overwritten existing
    // code; slot 9 still holds the old last instruction.
    EXPECT_EQ(s->code[9].srcLoc, 0x10007u);
}

TEST(PostGenerationFragData, EnablePerIndexComponent) {
    // Components 1 to 4 select x, y, z and w, so the enable bit is 1 shifted left by component -
    // 1: component 3 gives 0x4. Values 5 to 7 all fall back to w, 0x8.
    const struct {
        uint32_t component;
        uint32_t enable;
    } cases[] = {{1, 0x1}, {2, 0x2}, {3, 0x4}, {4, 0x8}, {5, 0x8}, {6, 0x8}, {7, 0x8}};
    for (const auto &k : cases) {
        FragDataFixture f;
        f.Code(qxSL_MOV, FragDataFixture::kReg, k.component, 3, 0x20001);
        EXPECT_EQ(sloCOMPILER_CheckAssignmentForGLFragData(f.c.get()), 0);
        ASSERT_EQ(f.o.shader->codeCount, 2u) << k.component;
        ExpectZeroIndexMove(f.o.shader->code[0], 3, k.enable, 0x20001);
        // The original write stays indexed by the same component; the step only adds the move in
        // front of it.
        EXPECT_EQ((f.o.shader->code[1].control >> 4) & 0x7, k.component);
    }
}

TEST(PostGenerationFragData, OtherObjectsAreLeftAlone) {
    // Each row undoes one condition after an otherwise eligible write has been added, so an
    // unchanged object can be put down to that condition alone.
    const struct {
        const char *what;
        void (*change)(FragDataFixture &);
    } cases[] = {
        {"ESSL 3.00", [](FragDataFixture &f) { f.c->langVersion = slmVERSION_ES300; }},
        {"desktop GLSL", [](FragDataFixture &f) { f.c->langVersion = slmVERSION_GL150; }},
        {"vertex object", [](FragDataFixture &f) { f.o.shader->type = 1; }},
        {"switch off", [](FragDataFixture &f) { f.o.shader->fragDataSwitch = 0; }},
        {"gl_FragData unused", [](FragDataFixture &f) { f.name.u.variableInfo.isReferenced = 0; }},
        {"not a fragment output", [](FragDataFixture &f) { f.type.qualifier = slvSTORAGE_OUT; }},
        {"other name", [](FragDataFixture &f) { f.name.symbol = "gl_FragColor"; }},
        {"no logical register", [](FragDataFixture &f) { f.name.logicalRegCount = 0; }},
        {"no built-in space", [](FragDataFixture &f) { f.c->builtinSpace = nullptr; }},
        {"negative current index", [](FragDataFixture &f) { f.o.shader->currentCode = -1; }},
        {"no object", [](FragDataFixture &f) { f.c->binary = nullptr; }},
    };
    for (const auto &k : cases) {
        FragDataFixture f;
        f.Code(qxSL_MOV, FragDataFixture::kReg, 1, 9, 0x10001);
        k.change(f);
        // Taken after the change, so that the row's own edit does not count as a difference.
        const std::string before = f.Dump();
        const int32_t current = f.o.shader->currentCode;
        // Having nothing to do counts as success, even with no binary or no built-in space. In the
        // no-object row only the compile object's pointer is cleared, so the fixture's shader can
        // still be inspected.
        EXPECT_EQ(sloCOMPILER_CheckAssignmentForGLFragData(f.c.get()), 0) << k.what;
        EXPECT_EQ(f.Dump(), before) << k.what;
        EXPECT_EQ(f.o.shader->codeCount, 1u) << k.what;
        EXPECT_EQ(f.o.shader->currentCode, current) << k.what;
    }
}

TEST(PostGenerationFragData, FailingBackEndCallEndsTheWalkWithItsStatus) {
    // Calls of one fix-up: insert (1), opcode (2), source (3). The walk
    // starts at the last instruction, so only that one is touched.
    for (uint64_t nth : {1u, 2u, 3u}) {
        FragDataFixture f;
        f.Code(qxSL_MOV, FragDataFixture::kReg, 1, 9, 0x10001);
        f.Code(qxSL_MOV, FragDataFixture::kReg, 2, 10, 0x10002);
        // Armed after both instructions are built, so the count covers only calls made by the step
        // itself.
        tsc_testctl_fail_call(TSC_SVC_ADD_CODE, nth, -9, 0);
        EXPECT_EQ(sloCOMPILER_CheckAssignmentForGLFragData(f.c.get()), -9) << nth;
        qxSHADER *s = f.o.shader;
        if (nth == 1) { // nothing inserted
            EXPECT_EQ(s->codeCount, 2u);
            EXPECT_EQ(s->currentCode, 1);
        } else { // the slot stays, the current instruction moved with its code
            // Failures 2 and 3 come after the insert, which is not rolled back: the new slot sits
            // at 1 and the second write moves to 2. The first write is also eligible but keeps
            // slot 0 with nothing in front, showing that the walk stopped at the error.
            ASSERT_EQ(s->codeCount, 3u) << nth;
            EXPECT_EQ(s->code[0].srcLoc, 0x10001u);
            EXPECT_EQ(s->code[2].srcLoc, 0x10002u);
            EXPECT_EQ(s->currentCode, 2) << nth;
            EXPECT_EQ(s->currentSource, 2u) << nth;
        }
    }
}

TEST(PostGenerationFragData, InsertingKeepsTheCurrentSlotOnItsInstruction) {
    Object o;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(qxSHADER_AddOpcode(o.shader, qxSL_MOV, i, 0xF, 0, 2, i), 0);
    // Two slots open before index 1, so targets 0, 1, 2 end up at 0, 3, 4, and the current index
    // follows its instruction from 2 to 4.
    EXPECT_EQ(qxSHADER_InsertNOP2BeforeCode(o.shader, 1, 2, 1, 1), 0);
    ASSERT_EQ(o.shader->codeCount, 5u);
    EXPECT_EQ(o.shader->code[1].opcode, qxSL_NOP);
    EXPECT_EQ(o.shader->code[2].opcode, qxSL_NOP);
    EXPECT_EQ(o.shader->code[3].targetRegister, 1u);
    EXPECT_EQ(o.shader->currentCode, 4);
    EXPECT_EQ(o.shader->code[4].targetRegister, 2u);
    // At the end, past the end, count 0, not an object.
    EXPECT_EQ(qxSHADER_InsertNOP2BeforeCode(o.shader, 5, 1, 1, 1), 0);
    EXPECT_EQ(o.shader->currentCode, 4);
    // The count is now 6, so 7 lies past the end, while 6 would still have been the end position.
    EXPECT_EQ(qxSHADER_InsertNOP2BeforeCode(o.shader, 7, 1, 1, 1), -1);
    EXPECT_EQ(qxSHADER_InsertNOP2BeforeCode(o.shader, 0, 0, 1, 1), -1);
    EXPECT_EQ(qxSHADER_InsertNOP2BeforeCode(nullptr, 0, 1, 1, 1), -1);
    // Five slots plus the one added at the end; the refused calls added none.
    EXPECT_EQ(o.shader->codeCount, 6u);
}

} // namespace
