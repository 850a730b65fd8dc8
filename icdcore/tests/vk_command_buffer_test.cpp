// Command pools, command buffers and their state buffers: the reserve and
// commit protocol, the words a recording starts with, resets, frees and
// allocation failures.
#include <vector>

#include "kal_cmdstream.h"
#include "varno5_chip.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"

namespace {

using icdtest::DeviceTest;

// Each test starts with one pool whose command buffers may be reset singly. Tests that need a pool
// without that flag make their own and destroy it before they end, because TearDown destroys just
// this one.
class CommandBufferTest : public DeviceTest {
  protected:
    VkCommandPool pool = VK_NULL_HANDLE;

    void SetUp() override {
        DeviceTest::SetUp();
        pool = makePool(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT);
    }
    void TearDown() override {
        // The pool goes first, while its device still exists. Command buffers that a test leaves
        // allocated are freed with the pool.
        __vk_DestroyCommandPool(device, pool, nullptr);
        DeviceTest::TearDown();
    }
    VkCommandPool makePool(VkCommandPoolCreateFlags flags) {
        VkCommandPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        ci.flags = flags;
        VkCommandPool p = VK_NULL_HANDLE;
        // EXPECT rather than ASSERT, since an ASSERT macro returns void and cannot be used in a
        // function that returns a value.
        EXPECT_EQ(__vk_CreateCommandPool(device, &ci, nullptr, &p), VK_SUCCESS);
        return p;
    }
    // The result is handed back unchecked so that tests can also provoke and compare failures.
    VkResult allocate(VkCommandPool from, uint32_t count, VkCommandBuffer *out,
                      VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY) {
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = from;
        ai.level = level;
        ai.commandBufferCount = count;
        return __vk_AllocateCommandBuffers(device, &ai, out);
    }
    VkCommandBuffer one() {
        VkCommandBuffer cb = VK_NULL_HANDLE;
        EXPECT_EQ(allocate(pool, 1, &cb), VK_SUCCESS);
        return cb;
    }
    static VkResult begin(VkCommandBuffer cb, VkCommandBufferUsageFlags flags = 0) {
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = flags;
        return __vk_BeginCommandBuffer(cb, &bi);
    }
    static __vkCommandBuffer *obj(VkCommandBuffer cb) {
        return __vk_FromHandle<__vkCommandBuffer>(cb);
    }
    static __vkCommandPool *poolObj(VkCommandPool p) { return __vki_CommandPool(p); }
    /* The words of a state buffer. */
    static std::vector<uint32_t> words(const __vkStateBuffer *sb) {
        // used counts bytes while words holds 32-bit entries, hence the division by four. The
        // result is a copy of this one block; blocks chained after it are not followed.
        return std::vector<uint32_t>(sb->words, sb->words + sb->used / 4);
    }
    /* Reserves n words, fills them with a marker and commits them. */
    static void write(__vkCommandBuffer *c, uint32_t n, uint32_t marker = 0x68000000u) {
        // n must be even: the loop stores pairs, so n = 3 would also write w[3], one word past the
        // reservation. A failed ASSERT leaves this helper but does not stop the calling test.
        uint32_t *w = nullptr;
        uint8_t *m = nullptr;
        __vk_CmdAquireBuffer(c, n, &w, &m);
        ASSERT_NE(w, nullptr);
        for (uint32_t i = 0; i < n; i += 2) {
            w[i] = marker;
            w[i + 1] = 0;
        }
        __vk_CmdReleaseBuffer(c, n);
    }
};

TEST_F(CommandBufferTest, AllocatingNoneTouchesNothing) {
    // A recognisable value that is not a real handle, so that any store to the output array would
    // show up, even a store of null.
    VkCommandBuffer out = reinterpret_cast<VkCommandBuffer>(uintptr_t(0x5A5A));
    EXPECT_EQ(allocate(pool, 0, &out), VK_SUCCESS);
    EXPECT_EQ(out, reinterpret_cast<VkCommandBuffer>(uintptr_t(0x5A5A)));
    EXPECT_EQ(poolObj(pool)->commandBufferCount, 0u);
}

TEST_F(CommandBufferTest, RecordingStartsWithPipeSelectInitialWordsAndFlush) {
    VkCommandBuffer cb = one();
    ASSERT_EQ(begin(cb), VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    __vkCommandBuffer *c = obj(cb);
    EXPECT_EQ(c->state, uint32_t(__VK_CB_EXECUTABLE));
    const std::vector<uint32_t> got = words(c->firstStateBuffer);
    const varno5_chipModule *m = dev()->chipModule;
    // The pipe select takes two words and the module's table follows directly, so the compared
    // head is 2 + 12 = 14 words long.
    std::vector<uint32_t> expected = {0x08010E00u, 0};
    expected.insert(expected.end(), m->initialWords, m->initialWords + m->initialWordCount);
    const std::vector<uint32_t> head(got.begin(), got.begin() + expected.size());
    EXPECT_EQ(head, expected);
    // The comparison above takes its expected words from the module itself, so a changed table
    // would still match. These literals pin the table's length and its first pair.
    EXPECT_EQ(m->initialWordCount, 12u);
    EXPECT_EQ(m->initialWords[0], 0x08010E80u);
    EXPECT_EQ(m->initialWords[1], 0x30000000u);
    /* Then the flush: two loads of register HW_FE_CACHE_FLUSH, the second 0x10. */
    std::vector<kal_cmd> cmds(got.size());
    size_t n = 0, at = 0;
    // The decoder must accept the whole block, not just the head checked above. On failure, at
    // tells which word stopped it.
    ASSERT_EQ(
        kal_cmdstream_decode(got.data(), got.size(), nullptr, 0, cmds.data(), cmds.size(), &n, &at),
        KAL_CMDSTREAM_OK)
        << "at word " << at;
    std::vector<uint32_t> flushes;
    for (size_t i = 0; i < n; ++i)
        if (cmds[i].opcode == HW_CMD_LOAD_STATE && cmds[i].reg == HW_FE_CACHE_FLUSH)
            flushes.push_back(cmds[i].arg);
    // The count covers the whole block, so a further load of this register anywhere in the
    // recording fails here.
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(flushes[1], 0x10u);
}

TEST_F(CommandBufferTest, ReservationsFillABlockThenMoveOnReusingTheChain) {
    __vkCommandBuffer *c = obj(one());
    ASSERT_EQ(begin(__vk_ToHandle(c)), VK_SUCCESS);
    __vkStateBuffer *first = c->firstStateBuffer;
    /* Fill to exactly the free space: it stays in the first block. */
    const uint32_t left = (first->capacity - first->used) / 4;
    write(c, left);
    EXPECT_EQ(c->currentStateBuffer, first);
    EXPECT_EQ(first->used, first->capacity);
    /* One word pair more moves to a second block. */
    write(c, 2);
    ASSERT_NE(c->currentStateBuffer, first);
    // chainedCount follows the blocks the recording has moved on to, not those linked: it is 1
    // here and drops to 0 after the reset below, although the second block is still reachable
    // through next.
    EXPECT_EQ(c->chainedCount, 1u);
    EXPECT_EQ(poolObj(pool)->wordBufferCount, 2u);
    /* A reset without release keeps both blocks; recording again reuses the
     * second before allocating a third. */
    ASSERT_EQ(__vk_ResetCommandBuffer(__vk_ToHandle(c), 0), VK_SUCCESS);
    for (const __vkStateBuffer *sb = first; sb != nullptr; sb = sb->next) {
        EXPECT_EQ(sb->used, 0u);
        // An unknown pipe is what makes the next reservation write a pipe select again; with used
        // back at 0, the earlier one is no longer part of the recording.
        EXPECT_EQ(sb->pipe, __VK_PIPE_UNKNOWN);
    }
    EXPECT_EQ(c->currentStateBuffer, first);
    EXPECT_EQ(c->chainedCount, 0u);
    /* The first reservation writes the pipe select and charges its bytes. */
    write(c, first->capacity / 4 - 2);
    // The select's two words and the capacity / 4 - 2 marker words fill the block exactly. If the
    // select were not charged, two words would still be free and the next write would not move on.
    EXPECT_EQ(c->currentStateBuffer, first);
    EXPECT_EQ(first->words[0], 0x08010E00u);
    write(c, 2);
    EXPECT_EQ(c->currentStateBuffer, first->next);
    // Still two word buffers in the pool: the second block was taken from the chain, not allocated
    // anew.
    EXPECT_EQ(poolObj(pool)->wordBufferCount, 2u);
    /* A reset with release keeps one block and its word buffer. */
    ASSERT_EQ(
        __vk_ResetCommandBuffer(__vk_ToHandle(c), VK_COMMAND_BUFFER_RESET_RELEASE_RESOURCES_BIT),
        VK_SUCCESS);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_NE(first->words, nullptr);
    EXPECT_EQ(poolObj(pool)->wordBufferCount, 1u);
}

TEST_F(CommandBufferTest, OneOpenReservationAndPartialCommits) {
    __vkCommandBuffer *c = obj(one());
    ASSERT_EQ(begin(__vk_ToHandle(c)), VK_SUCCESS);
    uint32_t *w = nullptr, *w2 = nullptr;
    uint8_t *m = nullptr;
    const uint32_t before = c->currentStateBuffer->used;
    __vk_CmdAquireBuffer(c, 8, &w, &m);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(m, nullptr) << "single-GPU pools keep no mask bytes";
    __vk_CmdAquireBuffer(c, 4, &w2, &m);
    // A command buffer has at most one reservation open. The refused call leaves the first one
    // usable, so w is still written and committed below.
    EXPECT_EQ(w2, nullptr);
    w[0] = 0x68000000u;
    w[1] = 0;
    __vk_CmdReleaseBuffer(c, 2);
    // Two of the eight reserved words are committed, so used grows by 2 * 4 = 8 bytes. The other
    // six return to the free space and the reservation is closed.
    EXPECT_EQ(c->currentStateBuffer->used, before + 8);
    EXPECT_EQ(c->reservedWords, 0u);
    /* Nothing to reserve, and more than one block can hold: refused. */
    __vk_CmdAquireBuffer(c, 0, &w, &m);
    // w still held the earlier reservation's address, so null here proves that a refused call
    // overwrites the pointer.
    EXPECT_EQ(w, nullptr);
    __vk_CmdAquireBuffer(c, __VK_STATE_BUFFER_BYTES / 4 + 2, &w, &m);
    EXPECT_EQ(w, nullptr);
    // A refusal must not leave a reservation open, or the next request would be turned away as a
    // second one.
    EXPECT_EQ(c->reservedWords, 0u);
}

TEST_F(CommandBufferTest, StateLoadsArePaddedToWordPairs) {
    __vkCommandBuffer *c = obj(one());
    ASSERT_EQ(begin(__vk_ToHandle(c)), VK_SUCCESS);
    const uint32_t values[3] = {7, 8, 9};
    // The header word carries the count from bit 16 up and the register, 0x0600, in its low half.
    // Header plus values must come to an even number of words: 1 + 1 and 1 + 3 already do, while 1
    // + 2 = 3 gets the filler 0xDEADBEEF as a fourth.
    const struct {
        uint32_t count;
        std::vector<uint32_t> expected;
    } cases[] = {
        {1, {0x08010600u, 7}},
        {2, {0x08020600u, 7, 8, 0xDEADBEEFu}},
        {3, {0x08030600u, 7, 8, 9}},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.count);
        // Each load appends to what the previous case wrote, so the comparison starts at the word
        // where this one begins. That relies on all three loads staying in the same block.
        const uint32_t at = c->currentStateBuffer->used / 4;
        ASSERT_EQ(__vk_CmdAquireBufferAndLoadHWStates(c, 0x0600, 0, cs.count, values), VK_SUCCESS);
        const std::vector<uint32_t> all = words(c->currentStateBuffer);
        EXPECT_EQ(std::vector<uint32_t>(all.begin() + at, all.end()), cs.expected);
    }
}

TEST_F(CommandBufferTest, StagedFlushWordsReachTheStateBuffer) {
    __vkCommandBuffer *c = obj(one());
    ASSERT_EQ(begin(__vk_ToHandle(c)), VK_SUCCESS);
    const uint32_t at = c->currentStateBuffer->used / 4;
    /* A staged word pair already waiting goes first. */
    c->staged[0] = 0x68000001u;
    c->staged[1] = 0;
    // stagedCount is in words, so one pair counts as 2.
    c->stagedCount = 2;
    ASSERT_EQ(__vki_FlushCache(dev(), c, 0x40), VK_SUCCESS);
    EXPECT_EQ(c->stagedCount, 0u);
    const std::vector<uint32_t> all = words(c->currentStateBuffer);
    // The flush adds its own pair behind the staged one. Swapping the pairs would change the order
    // in which the commands run.
    EXPECT_EQ(std::vector<uint32_t>(all.begin() + at, all.end()),
              (std::vector<uint32_t>{0x68000001u, 0, 0x08010E03u, 0xC20u}));
}

TEST_F(CommandBufferTest, AWholeBlockReservedForLaterKeepsItsPlace) {
    __vkCommandBuffer *c = obj(one());
    ASSERT_EQ(begin(__vk_ToHandle(c)), VK_SUCCESS);
    __vkStateBuffer *reserved = __vk_AppendNewStateBuffer(c);
    ASSERT_NE(reserved, nullptr);
    EXPECT_NE(reserved, c->firstStateBuffer);
    // The new block is marked full at once, so later reservations find no room in it and cannot
    // write into the space set aside.
    EXPECT_EQ(reserved->used, reserved->capacity);
    write(c, 2);
    EXPECT_NE(c->currentStateBuffer, reserved);
    // The following write opens a block behind the reserved one, so chain order still matches
    // recording order.
    EXPECT_EQ(reserved->next, c->currentStateBuffer);
}

TEST_F(CommandBufferTest, PushConstantsMarkTheirWords) {
    __vkCommandBuffer *c = obj(one());
    uint8_t data[128];
    for (int i = 0; i < 128; ++i)
        data[i] = static_cast<uint8_t>(i);
    __vk_CmdPushConstants(__vk_ToHandle(c), VK_NULL_HANDLE, VK_SHADER_STAGE_ALL, 8, 8, data);
    // One dirty bit stands for four bytes: offset 8 and size 8 cover words 2 and 3, giving bits 2
    // and 3, or 0xC.
    EXPECT_EQ(c->pushConstantDirty, 0xCu);
    // The source is read from its start, not from the offset: data[0] lands at byte 8 and data[7]
    // at byte 15.
    EXPECT_EQ(c->pushConstants[8], 0);
    EXPECT_EQ(c->pushConstants[15], 7);
    __vk_CmdPushConstants(__vk_ToHandle(c), VK_NULL_HANDLE, VK_SHADER_STAGE_ALL, 0, 128, data);
    EXPECT_EQ(c->pushConstantDirty, ~0u);
    /* A range past the 128 bytes is refused, not written past the data. */
    c->pushConstantDirty = 0;
    // 124 + 8 = 132 exceeds 128. The mask was cleared first, so even marking the one word that
    // would fit is noticed.
    __vk_CmdPushConstants(__vk_ToHandle(c), VK_NULL_HANDLE, VK_SHADER_STAGE_ALL, 124, 8, data);
    EXPECT_EQ(c->pushConstantDirty, 0u);
}

TEST_F(CommandBufferTest, ResetNeedsThePoolFlag) {
    VkCommandPool plain = makePool(0);
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(plain, 1, &cb), VK_SUCCESS);
    ASSERT_EQ(begin(cb), VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    // The refusal is reported as VK_INCOMPLETE and leaves the recording executable.
    EXPECT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_INCOMPLETE);
    EXPECT_EQ(obj(cb)->state, uint32_t(__VK_CB_EXECUTABLE));
    /* The pool reset resets it; one-time-submit buffers also release. */
    EXPECT_EQ(__vk_ResetCommandPool(device, plain, 0), VK_SUCCESS);
    // Resetting through the pool does not depend on the flag that the single reset needs.
    EXPECT_EQ(obj(cb)->state, uint32_t(__VK_CB_INITIAL));
    __vk_DestroyCommandPool(device, plain, nullptr);
}

TEST_F(CommandBufferTest, FreeingSkipsForeignAndNullEntriesAndPendingPatches) {
    VkCommandPool other = makePool(0);
    VkCommandBuffer mine[2], theirs = VK_NULL_HANDLE;
    ASSERT_EQ(allocate(pool, 2, mine, VK_COMMAND_BUFFER_LEVEL_SECONDARY), VK_SUCCESS);
    ASSERT_EQ(allocate(other, 1, &theirs), VK_SUCCESS);
    /* A fix-up that no primary consumed is freed with its command buffer. */
    void *data = alloc.callbacks.pfnAllocation(alloc.callbacks.pUserData, 16, 8,
                                               VK_SYSTEM_ALLOCATION_SCOPE_COMMAND);
    // The node takes over data, which is why it came from the fixture's callbacks; the test does
    // not free it itself.
    ASSERT_EQ(__vk_AddPatchNodeToCommandBuffer(obj(mine[1]), 1, data), 0);
    // mine[1] is the tail of the pool's list, so freeing it must move last back to mine[0]. The
    // buffer of the other pool has to stay counted there.
    const VkCommandBuffer list[] = {mine[1], VK_NULL_HANDLE, theirs};
    __vk_FreeCommandBuffers(device, pool, 3, list);
    EXPECT_EQ(poolObj(pool)->commandBufferCount, 1u);
    EXPECT_EQ(poolObj(pool)->first, obj(mine[0]));
    EXPECT_EQ(poolObj(pool)->last, obj(mine[0]));
    EXPECT_EQ(poolObj(other)->commandBufferCount, 1u);
    __vk_DestroyCommandPool(device, other, nullptr);
}

TEST_F(CommandBufferTest, FailedAllocationsLeaveNothing) {
    /* Fail each allocation of a three-buffer request in turn. */
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const int64_t live = alloc.live;
        // Restarting the count makes failAt = n mean the nth allocation of this request, whatever
        // ran before.
        alloc.calls = 0;
        alloc.failAt = n;
        VkCommandBuffer out[3] = {};
        const VkResult r = allocate(pool, 3, out);
        // Disarmed before the checks, so that the free below and later calls cannot hit the
        // planned failure.
        alloc.failAt = 0;
        if (r == VK_SUCCESS) {
            __vk_FreeCommandBuffers(device, pool, 3, out);
            EXPECT_EQ(alloc.live, live);
            // The first success comes once n passes the last allocation of the request. More than
            // 3 means that at least three separate failures were tried.
            EXPECT_GT(n, 3);
            break;
        }
        EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(alloc.live, live);
        // The request is all or nothing: buffers built before the failing allocation are undone
        // and their handles read as null.
        for (VkCommandBuffer cb : out)
            EXPECT_EQ(cb, VK_NULL_HANDLE);
        EXPECT_EQ(poolObj(pool)->commandBufferCount, 0u);
        EXPECT_EQ(poolObj(pool)->first, nullptr);
    }
}

TEST_F(CommandBufferTest, ChipModuleTables) {
    const varno5_chipModule *m = dev()->chipModule;
    ASSERT_NE(m, nullptr);
    /* Pattern 1 samples (6,2), (14,6), (2,10), (10,14). */
    EXPECT_EQ(m->centroids[1][0], 0x88);
    // The second index is a mask of covered samples, and an entry holds y in its high four bits
    // and x in its low four. Mask 1 is (6,2) alone, so 0x26; mask 3 averages (6,2) and (14,6) to
    // (10,4), so 0x4A.
    EXPECT_EQ(m->centroids[1][1], 0x26);
    EXPECT_EQ(m->centroids[1][3], 0x4A);
    EXPECT_EQ(m->centroids[1][7], 0x88);
    // All four samples sum to (32,32), and a quarter of that is the centre (8,8).
    EXPECT_EQ(m->centroids[1][15], 0x88);
    const float positions[4][2] = {
        {0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};
    for (int i = 0; i < 4; ++i) {
        // Positions are the same samples in sixteenths: 6 / 16 = 0.375 and 2 / 16 = 0.125. Such
        // fractions are exact in a float, so plain equality holds.
        EXPECT_EQ(m->samplePositions[i][0], positions[i][0]);
        EXPECT_EQ(m->samplePositions[i][1], positions[i][1]);
    }
    // The empty mask yields the same first and last as mask 0x1, so callers must look at count to
    // tell them apart. 0x80000001 has a gap and uses the top bit: count is 2 although first and
    // last are 31 apart.
    const struct {
        uint32_t mask, count, first, last;
    } cores[] = {{0x6, 2, 1, 2}, {0, 0, 0, 0}, {0x1, 1, 0, 0}, {0x80000001u, 2, 0, 31}};
    for (const auto &c : cores) {
        // Starting from 9 shows that all three outputs are written, even for an empty mask.
        uint32_t count = 9, first = 9, last = 9;
        varno5_coreMaskBits(c.mask, &count, &first, &last);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

} // namespace
