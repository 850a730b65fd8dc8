// Storage-block activation: the library's own packing lays out the storage
// blocks of the global space first, and its status decides whether the
// blocks of the object are marked active.
#include <gtest/gtest.h>

#include <vector>

#include "compiler_fixture.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_name.h"
#include "qx_glsl_post_generation.h"
#include "qx_glsl_qualifiers.h"
#include "tsc_shader.h"
#include "tsc_types.h"

namespace {

int16_t AddUniform(qxSHADER *s, uint8_t category, int16_t blockIndex) {
    int16_t index = -1;
    qxUNIFORM *u = nullptr;
    qxSHADER_AddUniformEx1(s, "u", qxSHADER_FLOAT_X4, 0, -1, 0, 0, 0, nullptr, category, 0, -1, -1,
                           0, &index, &u);
    u->blockIndex = blockIndex;
    u->flags = 0x200 | 0x10;
    return index;
}

// A global space holding one storage-block instance whose type is an array
// of arrays of blocks, which the packing cannot lay out (it fails with
// -2001), unless the block's layout keeps it out of the packing.
struct Space {
    slsNAME_SPACE space{};
    slsDATA_TYPE blockType{};
    slsDATA_TYPE instanceType{};
    slsNAME block{};
    slsNAME instance{};

    Space() { slsLIST_Initialize(&space.names); }
    void AddUnpackableBlock(uint32_t layoutIds, bool laidOut) {
        blockType.elementType = slvTYPE_STORAGE_BLOCK;
        blockType.layout.ids = layoutIds;
        instanceType = blockType;
        instanceType.arrayLength = 2;
        instanceType.arrayLengthCount = 2;
        block.type = slvNAME_BLOCK;
        block.symbol = "S";
        block.dataType = &blockType;
        slsLIST_Initialize(&block.u.blockInfo.memberList);
        block.u.blockInfo.blockRef = laidOut ? 1 : 0; // registered as back-end block 0
        instance.type = slvNAME_VARIABLE;
        instance.symbol = "s";
        instance.dataType = &instanceType;
        instance.u.variableInfo.interfaceBlock = &block;
        slsLIST_InsertLast(&space.names, &instance.node);
    }
};

TEST(PostGenerationStorageBlocks, PackingVisitsOnlyExplicitLayoutsNotYetLaidOut) {
    const struct {
        const char *label;
        bool hasBlock;
        uint32_t layout;
        bool laidOut;
        qxeSTATUS status;
    } rows[] = {
        {"empty space", false, 0, false, 0},
        {"std430", true, slmLAYOUT_STD430, false, -2001},
        {"std140", true, slmLAYOUT_STD140, false, -2001},
        {"shared", true, slmLAYOUT_SHARED | slmLAYOUT_COLUMN_MAJOR, false, -2001},
        {"packed", true, slmLAYOUT_PACKED, false, 0},
        {"std430 already laid out", true, slmLAYOUT_STD430, true, 0},
    };
    for (const auto &row : rows) {
        BareCompiler c;
        Space g;
        if (row.hasBlock)
            g.AddUnpackableBlock(row.layout, row.laidOut);
        EXPECT_EQ(slPackSSBOWithSharedOrStd140OrStd430(c.get(), &g.space), row.status)
            << row.label << " " << c.Log();
        EXPECT_EQ(g.instance.logicalRegCount, 0u) << row.label;
    }
    BareCompiler c;
    EXPECT_EQ(slPackSSBOWithSharedOrStd140OrStd430(c.get(), nullptr), -1);
}

TEST(PostGenerationStorageBlocks, SharedStd140AndStd430BlocksBecomeActiveAfterPacking) {
    const struct {
        uint8_t layout;
        bool marked;
    } blocks[] = {{0x1, true}, {0x2, true}, {0x8, true}, {0x0, false}, {0x4, false}, {0x9, true}};
    for (bool packingFails : {false, true}) {
        qxSHADER *s = nullptr;
        ASSERT_EQ(qxSHADER_Construct(2, &s), 0);
        std::vector<int16_t> own;
        for (const auto &b : blocks) {
            own.push_back(AddUniform(s, 0, -1));
            qxSHADER_AddStorageBlock(s, "S", b.layout, own.back(), nullptr);
        }
        // A member of the std430 block: storage blocks mark only their own uniform.
        const int16_t member = AddUniform(s, 3, 2);
        qxSHADER_AddStorageBlock(s, "T", 0x8, 999, nullptr); // own uniform index names nothing
        qxSHADER_AddStorageBlock(s, "U", 0x8, -1, nullptr);

        BareCompiler c;
        Space global;
        if (packingFails)
            global.AddUnpackableBlock(slmLAYOUT_STD430, false);
        c->globalSpace = &global.space;
        c->binary = s;
        EXPECT_EQ(sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(c.get()), 0);
        for (size_t i = 0; i < own.size(); ++i) {
            const bool marked = !packingFails && blocks[i].marked;
            EXPECT_EQ(s->uniforms[own[i]].flags, marked ? 0x4000u | 0x10u : 0x200u | 0x10u)
                << i << " packing fails " << packingFails;
        }
        EXPECT_EQ(s->uniforms[member].flags, 0x200u | 0x10u);
        qxSHADER_Destroy(s);
    }
}

} // namespace
