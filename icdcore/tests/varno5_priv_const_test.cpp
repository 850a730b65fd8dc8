/* Private constants and the default uniform block of a linked program:
 * the records' register addresses worked out from the program's bases,
 * the members the driver writes into the block's memory (sample positions
 * and the multisample flag, bounded by the block), and a program without
 * a block or a failing allocation leaving nothing behind. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kal_gpu.h"
#include "kal_gpu_testctl.h"
#include "tsc_pipeline.h"
#include "varno5_chip.h"
#include "varno5_pipeline.h"
#include "varno5_priv_const.h"
#include "vk_buffer.h"
#include "vk_device_fixture.h"

namespace {

/* The program's constant and uniform bases (bytes) these cases choose; a
 * record's register is its base in registers plus four a vec4 index. */
constexpr uint32_t kGraphicsBase = 0x1000, kUniformBase = 0x2000, kComputeBase = 0x3000;
constexpr uint32_t reg(uint32_t base, uint32_t index, uint32_t offset = 0) {
    return base / 4 + index * 4 + offset;
}

class PrivConstTest : public icdtest::DeviceTest {
  protected:
    std::unique_ptr<tscLINKED_PROGRAM> linked{new tscLINKED_PROGRAM{}};
    varno5_tscprogram_instance program{};
    std::unique_ptr<varno5_pipeline> pipeline{new varno5_pipeline{}};
    tscPROGRAM_PRIVATES &p = linked->privates;

    void SetUp() override {
        DeviceTest::SetUp();
        program.device = dev();
        program.pep.entries = linked.get();
        p.defaultUniformIndex = -1;
        p.graphicsConstantBase = kGraphicsBase;
        p.uniformBase = kUniformBase;
        p.computeConstantBase = kComputeBase;
    }
    void TearDown() override {
        varno5_releasePrivConsts(dev(), &pipeline->privConsts);
        DeviceTest::TearDown();
    }
    /* Appends a private entry with a mapping of its own. */
    static void add(tscPRIVATE_ENTRY *list, uint32_t *count, tscCONSTANT_MAPPING *mapping,
                    uint32_t kind, uint32_t index, uint32_t second, uint32_t offset,
                    uint32_t state = 0) {
        *mapping = tscCONSTANT_MAPPING{};
        mapping->registerIndex = index;
        mapping->secondWord = second;
        mapping->offset = offset;
        tscPRIVATE_ENTRY &e = list[(*count)++];
        e = tscPRIVATE_ENTRY{};
        e.kind = kind;
        e.state = state;
        e.mapping = mapping;
    }
    const uint8_t *blockBytes() const {
        const auto *m =
            __vk_FromHandle<const __vkDeviceMemory>(pipeline->privConsts.defaultUboMemory);
        return m != nullptr ? static_cast<const uint8_t *>(m->cpuPointer) : nullptr;
    }
};

/* A program without a default block makes no buffer and no memory. */
TEST_F(PrivConstTest, NoBlockNoBuffer) {
    const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
    varno5_pip_process_defaultUbo(&program, pipeline.get(), 1);
    EXPECT_EQ(pipeline->privConsts.hasDefaultUbo, 0u);
    EXPECT_EQ(pipeline->privConsts.defaultUbo, VK_NULL_HANDLE);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes);
}

/* Graphics: the records of the kinds routed, from constants at the
 * graphics base and uniforms at the uniform base; the block's members
 * get the chip's sample positions and the multisample flag of 4 samples;
 * a member that would end past the block is not written. */
TEST_F(PrivConstTest, GraphicsRecordsAndBlockMembers) {
    linked->defaultUniformSize = 96;
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[0], 5, 2, 0x55, 0);
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[1], 30, 3, 0x66, 0);
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[2], 26, 4, 0x77, 1);
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[3], 5, 9, 0, 0,
        TSC_PRIVATE_NOT_USED); // not used: no record
    add(p.privateUniforms, &p.privateUniformCount, &p.mappings[4], 6, 1, 0x11, 0);
    add(p.privateUniforms, &p.privateUniformCount, &p.mappings[5], 7, 5, 0x12, 2);
    add(p.privateUniforms, &p.privateUniformCount, &p.mappings[6], 99, 6, 0x13, 3); // the block
    p.defaultUniformIndex = 2;
    p.members[p.memberCount++] = tscBLOCK_MEMBER{0, 0, 16}; // sample positions
    p.members[p.memberCount++] = tscBLOCK_MEMBER{1, 0, 80}; // multisample flag
    p.members[p.memberCount++] = tscBLOCK_MEMBER{0, 0, 48}; // would end at 112 > 96
    p.members[p.memberCount++] = tscBLOCK_MEMBER{1, 1, 84}; // not in the block
    varno5_pip_process_defaultUbo(&program, pipeline.get(), 1);
    ASSERT_EQ(pipeline->privConsts.hasDefaultUbo, 1u);
    const uint8_t *bytes = blockBytes();
    ASSERT_NE(bytes, nullptr);
    uint8_t before[96];
    std::memset(const_cast<uint8_t *>(bytes), 0xAB, 96);
    std::memcpy(before, bytes, 96);
    varno5_pip_process_priv_const(&program, pipeline.get(), 1, 4);
    const varno5_privConsts &pc = pipeline->privConsts;
    struct Case {
        const char *name;
        const varno5_privConst &got;
        varno5_privConst expected;
    } cases[] = {
        {"kind 5", pc.kind5, {2, 0x55, reg(kGraphicsBase, 2), 1}},
        {"kind 30", pc.kind30, {3, 0x66, reg(kGraphicsBase, 3), 1}},
        {"kind 26 (constant, offset added)", pc.kind26, {4, 0x77, reg(kGraphicsBase, 4, 1), 1}},
        {"sample positions", pc.samplePositions, {1, 0x11, reg(kUniformBase, 1), 1}},
        {"multisample flag", pc.multisampleFlag, {5, 0x12, reg(kUniformBase, 5, 2), 1}},
        {"default block", pc.defaultBlock, {6, 0x13, reg(kUniformBase, 6, 3), 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got.index, c.expected.index) << c.name;
        EXPECT_EQ(c.got.secondWord, c.expected.secondWord) << c.name;
        EXPECT_EQ(c.got.address, c.expected.address) << c.name;
        EXPECT_EQ(c.got.present, c.expected.present) << c.name;
    }
    EXPECT_EQ(std::memcmp(bytes + 16, dev()->chipModule->samplePositions, 64), 0);
    uint32_t flag = 0;
    std::memcpy(&flag, bytes + 80, 4);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(std::memcmp(bytes, before, 16), 0) << "bytes before the first member untouched";
    EXPECT_EQ(std::memcmp(bytes + 84, before + 84, 12), 0) << "nothing past the members";

    // One sample: the flag is 0.
    varno5_pip_process_priv_const(&program, pipeline.get(), 1, 1);
    std::memcpy(&flag, bytes + 80, 4);
    EXPECT_EQ(flag, 0u);
}

/* A kind-26 private uniform listed after the kind-26 constant wins. */
TEST_F(PrivConstTest, LaterKind26Wins) {
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[0], 26, 4, 0x77, 1);
    add(p.privateUniforms, &p.privateUniformCount, &p.mappings[1], 26, 7, 0x88, 2);
    varno5_pip_process_priv_const(&program, pipeline.get(), 1, 1);
    EXPECT_EQ(pipeline->privConsts.kind26.address, reg(kUniformBase, 7, 2));
    EXPECT_EQ(pipeline->privConsts.kind26.secondWord, 0x88u);
}

/* Compute: kinds 0 and 25 from the compute base; the default block's
 * record and the offset of the last kind-0 or kind-25 member. */
TEST_F(PrivConstTest, ComputeRecords) {
    linked->defaultUniformSize = 64;
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[0], 0, 1, 0x21, 0);
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[1], 25, 2, 0x22, 0);
    add(p.privateConstants, &p.privateConstantCount, &p.mappings[2], 99, 3, 0x23, 8);
    p.defaultUniformIndex = 2;
    p.members[p.memberCount++] = tscBLOCK_MEMBER{0, 0, 4};
    p.members[p.memberCount++] = tscBLOCK_MEMBER{1, 0, 32};
    p.members[p.memberCount++] = tscBLOCK_MEMBER{2, 0, 48};
    varno5_pip_process_defaultUbo(&program, pipeline.get(), 0);
    varno5_pip_process_priv_const(&program, pipeline.get(), 0, 1);
    const varno5_privConsts &pc = pipeline->privConsts;
    EXPECT_EQ(pc.computeKind0.address, reg(kComputeBase, 1));
    EXPECT_EQ(pc.computeKind25.address, reg(kComputeBase, 2));
    EXPECT_EQ(pc.computeDefaultBlock.address, reg(kUniformBase, 3, 8));
    EXPECT_EQ(pc.computeMemberOffset, 32u);
    EXPECT_EQ(pc.kind5.present, 0u) << "no graphics records in a compute pipeline";
}

/* A failing allocation of the buffer's memory leaves no buffer, no memory
 * and the flag 0. */
TEST_F(PrivConstTest, AllocationFailureLeavesNothing) {
    linked->defaultUniformSize = 64;
    const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 1, -4, 0, 0);
    varno5_pip_process_defaultUbo(&program, pipeline.get(), 1);
    kal_gpu_testctl_fail_request(qxHAL_ALLOCATE_VIDMEM, 0, 0, 0, 0);
    EXPECT_EQ(pipeline->privConsts.hasDefaultUbo, 0u);
    EXPECT_EQ(pipeline->privConsts.defaultUbo, VK_NULL_HANDLE);
    EXPECT_EQ(pipeline->privConsts.defaultUboMemory, VK_NULL_HANDLE);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes);
}

} // namespace
