// Storage-block activation with code generation's packing provided by the
// test (the library's own packing is a failing placeholder until code
// generation is built in): the packing's status decides whether the
// blocks are marked.
#include <gtest/gtest.h>

#include <vector>

#include "compiler_fixture.h"
#include "qx_glsl_codegen_records.h"
#include "qx_glsl_post_generation.h"
#include "tsc_shader.h"
#include "tsc_types.h"

namespace {
qxeSTATUS g_packStatus = 0;
int g_packCalls = 0;
slsNAME_SPACE *g_packSpace = nullptr;
} // namespace

extern "C" qxeSTATUS slPackSSBOWithSharedOrStd140OrStd430(sloCOMPILER *compiler,
                                                          slsNAME_SPACE *space) {
    (void)compiler;
    ++g_packCalls;
    g_packSpace = space;
    return g_packStatus;
}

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

TEST(PostGenerationStorageBlocks, SharedStd140AndStd430BlocksBecomeActiveAfterPacking) {
    const struct {
        uint8_t layout;
        bool marked;
    } blocks[] = {{0x1, true}, {0x2, true}, {0x8, true}, {0x0, false}, {0x4, false}, {0x9, true}};
    for (qxeSTATUS pack : {0, -5}) {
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
        slsNAME_SPACE global{};
        c->globalSpace = &global;
        c->binary = s;
        g_packStatus = pack;
        g_packCalls = 0;
        EXPECT_EQ(sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(c.get()), 0);
        EXPECT_EQ(g_packCalls, 1);
        EXPECT_EQ(g_packSpace, &global);
        for (size_t i = 0; i < own.size(); ++i) {
            const bool marked = pack == 0 && blocks[i].marked;
            EXPECT_EQ(s->uniforms[own[i]].flags, marked ? 0x4000u | 0x10u : 0x200u | 0x10u)
                << i << " pack " << pack;
        }
        EXPECT_EQ(s->uniforms[member].flags, 0x200u | 0x10u);
        qxSHADER_Destroy(s);
    }
}

} // namespace
