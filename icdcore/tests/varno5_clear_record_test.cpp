// Fast-clear values recorded with render-target words are refreshed at
// submission: a command buffer recorded once and submitted twice, with the
// image cleared again with another colour in between, hands the GPU the new
// clear value at the second submission.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kal_gpu_testctl.h"
#include "varno5_blt.h"
#include "varno5_blt_fixture.h"
#include "varno5_cmdbuf.h"
#include "varno5_rt_tile_status.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "vk_image_target.h"
#include "vk_state_buffer.h"
#include "vk_tile_status.h"

namespace {

constexpr uint32_t kNone = 0xABCDABCDu;

class ClearRecords : public icdtest::BltRecording {
  protected:
    VkCommandBuffer drawCb = VK_NULL_HANDLE;

    void SetUp() override {
        BltRecording::SetUp();
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &drawCb), VK_SUCCESS);
        dev()->tileStatus = 1;
    }
    void TearDown() override {
        __vk_FreeCommandBuffers(device, pool, 1, &drawCb);
        BltRecording::TearDown();
    }

    /* Records, submits and waits for a whole-image clear of image with
     * value (colour or depth/stencil by the image's usage). */
    void clear(__vkImage *image, float value) {
        begin();
        if ((image->createInfo.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0) {
            const VkClearDepthStencilValue v = {value, 3};
            const VkImageSubresourceRange range = {
                VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
            __vk_CmdClearDepthStencilImage(cb, __vk_ToHandle(image), VK_IMAGE_LAYOUT_GENERAL, &v, 1,
                                           &range);
        } else {
            VkClearColorValue v{};
            v.float32[0] = value;
            v.float32[1] = 1.0f - value;
            v.float32[3] = 1.0f;
            const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            __vk_CmdClearColorImage(cb, __vk_ToHandle(image), VK_IMAGE_LAYOUT_GENERAL, &v, 1,
                                    &range);
        }
        submit();
    }

    /* drawCb: the image bound as render target k, then one draw. */
    void recordDraw(__vkImage *image, uint32_t k) {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(drawCb, &bi), VK_SUCCESS);
        __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(drawCb);
        const varno5_attachmentRange range = {0, 0, 1, 0, 1};
        ASSERT_EQ(varno5_setRtTileStatus(c, image, &range, k, nullptr), VK_SUCCESS);
        const uint32_t draw[4] = {0x60040001u, 3u, 0u, 0u};
        ASSERT_EQ(varno5_stageWords(c, draw, 4), VK_SUCCESS);
        ASSERT_EQ(varno5_commitStaged(c), VK_SUCCESS);
        ASSERT_EQ(__vk_EndCommandBuffer(drawCb), VK_SUCCESS);
    }

    void submitDraw() { run(drawCb); }

    /* Register reg when the last draw started; ~0 when never loaded. */
    static uint32_t atLastDraw(uint32_t reg) {
        for (size_t i = kal_gpu_testctl_work_count(); i-- > 0;) {
            kal_gpu_work work{};
            if (kal_gpu_testctl_work(i, &work) != 0 || work.kind >= KAL_GPU_WORK_BLT_START)
                continue;
            uint32_t value = ~0u;
            return kal_gpu_testctl_work_register(i, reg, &value) == 0 ? value : ~0u;
        }
        return ~0u;
    }
};

struct TargetCase {
    const char *what;
    bool depth;
    uint32_t k;
    uint32_t lowReg, highReg; /* kNone: one value */
};

const TargetCase kTargets[] = {
    {"colour target 0", false, 0, HW_RS_TS_VALUE_LOW, HW_RS_TS_VALUE_HIGH},
    {"colour target 2", false, 2, HW_PE_TARGET_CLEAR_LOW + 2, HW_PE_TARGET_CLEAR_HIGH + 2},
    {"depth target", true, 0, HW_RS_DEPTH_TS_VALUE, kNone},
};

// The draw's registers hold the value of the clear that ran last before each
// submission, although the draw was recorded once after the first clear.
TEST_F(ClearRecords, ResubmittedDrawReadsTheLatestClearValue) {
    for (const TargetCase &c : kTargets) {
        SCOPED_TRACE(c.what);
        __vkImage *img = c.depth
                             ? depthImage()
                             : image(VK_FORMAT_R8G8B8A8_UNORM, 32, 16, VK_IMAGE_TILING_OPTIMAL,
                                     VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
                                   .image;
        ASSERT_NE(img->tileStatus, nullptr);
        const __vkTileStatusEntry &e = img->tileStatus->entries[0];

        clear(img, 0.25f);
        const uint32_t first[2] = {e.fastClearValue[0], e.fastClearValue[1]};
        recordDraw(img, c.k);
        submitDraw();
        EXPECT_EQ(atLastDraw(c.lowReg), first[0]);
        if (c.highReg != kNone) {
            EXPECT_EQ(atLastDraw(c.highReg), first[1]);
        }

        clear(img, 0.75f);
        const uint32_t second[2] = {e.fastClearValue[0], e.fastClearValue[1]};
        ASSERT_NE(second[0], first[0]) << "the two clears must pack differently";
        submitDraw();
        EXPECT_EQ(atLastDraw(c.lowReg), second[0]);
        if (c.highReg != kNone) {
            EXPECT_EQ(atLastDraw(c.highReg), second[1]);
        }

        // Nothing changed since: a third submission keeps the value.
        submitDraw();
        EXPECT_EQ(atLastDraw(c.lowReg), second[0]);
    }
}

// The evaluation of one record at submission, by kind and mode, on words
// laid out as recorded: two single loads of the values, one four-word load
// of both, and the two loads a mode-3 record turns off.
struct RecordCase {
    const char *what;
    uint32_t kind, mode;
    bool paired;        /* the record points at the four-word load */
    bool known;         /* a target with the record's key exists */
    uint32_t flag;      /* the target's flag before */
    uint32_t words[6];  /* values after: low, high, paired low, paired high, config, control */
    uint32_t target[3]; /* target's values and flag after */
    uint32_t record[2]; /* record's values after */
};

constexpr uint32_t R0 = 0x11111111u, R1 = 0x22222222u; /* recorded */
constexpr uint32_t T0 = 0x33333333u, T1 = 0x44444444u; /* target's */
constexpr uint32_t C = 0xC0u, K = 0xC1u;               /* config, control */

const RecordCase kRecords[] = {
    {"5 rewrites and follows", 5, 0, false, true, 0, {T0, T1, R0, R1, C, K}, {T0, T1, 0}, {T0, T1}},
    {"2 rewrites only", 2, 0, false, true, 0, {T0, T1, R0, R1, C, K}, {T0, T1, 0}, {R0, R1}},
    {"6 four-word load", 6, 0, true, true, 0, {R0, R1, T0, T1, C, K}, {T0, T1, 0}, {T0, T1}},
    {"4 first word", 4, 0, false, true, 0, {T0, R1, R0, R1, C, K}, {T0, T1, 0}, {T0, R1}},
    {"1 stores", 1, 0, false, true, 0, {R0, R1, R0, R1, C, K}, {R0, R1, 0}, {R0, R1}},
    {"3 stores", 3, 0, false, true, 0, {R0, R1, R0, R1, C, K}, {R0, R1, 0}, {R0, R1}},
    {"mode 2 marks", 1, 2, false, true, 0, {R0, R1, R0, R1, C, K}, {R0, R1, 1}, {R0, R1}},
    {"mode 1 unmarks", 1, 1, false, true, 1, {R0, R1, R0, R1, C, K}, {R0, R1, 0}, {R0, R1}},
    {"mode 3 marked", 5, 3, false, true, 1, {T0, T1, R0, R1, 0, 0}, {T0, T1, 1}, {T0, T1}},
    {"mode 3 unmarked", 5, 3, false, true, 0, {T0, T1, R0, R1, C, K}, {T0, T1, 0}, {T0, T1}},
    {"unknown key", 5, 3, false, false, 1, {R0, R1, R0, R1, C, K}, {T0, T1, 1}, {R0, R1}},
};

TEST_F(ClearRecords, SubmissionEvaluatesEachKindAndMode) {
    constexpr uint32_t kKey = 0x00ABC000u;
    ASSERT_EQ(varno5_helper_InsertImgTarget(dev(), kKey), VK_SUCCESS);
    __vkImageLevelTarget *t = __vkFindImageLevelTarget(dev(), kKey);
    ASSERT_NE(t, nullptr);
    __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(drawCb);
    for (const RecordCase &rc : kRecords) {
        SCOPED_TRACE(rc.what);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        ASSERT_EQ(__vk_BeginCommandBuffer(drawCb, &bi), VK_SUCCESS);
        const uint32_t words[12] = {0x08010598u, R0,          0x080105AFu, R1, 0x08020200u, R0,
                                    R1,          0xDEADBEEFu, 0x080105C8u, C,  0x08010520u, K};
        ASSERT_EQ(varno5_stageWords(c, words, 12), VK_SUCCESS);
        uint32_t *at = nullptr;
        ASSERT_EQ(varno5_commitStagedAt(c, &at), VK_SUCCESS);
        ASSERT_NE(at, nullptr);
        __vkStateBuffer *sb = c->currentStateBuffer;
        __vkClearValueFixup &f = sb->fixups[sb->fixupCount++];
        f = __vkClearValueFixup{};
        f.value[0] = R0;
        f.value[1] = R1;
        f.location[0] = rc.paired ? at + 5 : at + 1;
        f.location[1] = rc.paired ? at + 6 : at + 3;
        f.reg[0] = rc.paired ? 0x0200u : HW_RS_TS_VALUE_LOW;
        f.reg[1] = rc.paired ? 0x0201u : HW_RS_TS_VALUE_HIGH;
        f.kind = rc.kind;
        f.key = rc.known ? kKey : kKey + 64;
        f.mode = rc.mode;
        f.mode3Location[0] = at + 9;
        f.mode3Location[1] = at + 11;
        f.mode3Reg[0] = 0x05C8u;
        f.mode3Reg[1] = 0x0520u;
        // A record whose words lie outside the block is never applied.
        __vkClearValueFixup &outside = sb->fixups[sb->fixupCount++];
        outside = f;
        outside.kind = 3;
        outside.key = kKey;
        outside.location[0] = at + 4096;
        ASSERT_EQ(__vk_EndCommandBuffer(drawCb), VK_SUCCESS);
        t->value0 = T0;
        t->value1 = T1;
        t->flag = rc.flag;

        submitDraw();

        const uint32_t *got[6] = {at + 1, at + 3, at + 5, at + 6, at + 9, at + 11};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(*got[i], rc.words[i]) << "word " << i;
        const uint32_t headers[6] = {0x08010598u, 0x080105AFu, 0x08020200u,
                                     0x080105C8u, 0x08010520u, 0xDEADBEEFu};
        const uint32_t *headerAt[6] = {at, at + 2, at + 4, at + 8, at + 10, at + 7};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(*headerAt[i], headers[i]) << "header " << i;
        EXPECT_EQ(t->value0, rc.target[0]);
        EXPECT_EQ(t->value1, rc.target[1]);
        EXPECT_EQ(t->flag, rc.target[2]);
        EXPECT_EQ(f.value[0], rc.record[0]);
        EXPECT_EQ(f.value[1], rc.record[1]);
    }
}

} // namespace
