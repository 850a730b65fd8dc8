// Buffer fills, copies and updates on the simulated BLT engine: recorded
// through the core's entry points, submitted, and the memory read back
// through its mapping; and the exact words of the fill and copy bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gpu_hw.h"
#include "kal_gpu_testctl.h"
#include "varno5_blt_buffer.h"
#include "varno5_chip.h"
#include "varno5_test_words.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "varno5_blt_fixture.h"
#include "vk_image.h"
#include "vk_tile_status.h"
#include "vocabulary_loads.h"

namespace {

using Loads = std::vector<std::pair<uint32_t, uint32_t>>;

class BltBuffer : public icdtest::BltRecording {
  protected:
    VkBuffer bufferAt(VkDeviceSize size, VkDeviceMemory mem, VkDeviceSize at) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateBuffer(device, &ci, nullptr, &b), VK_SUCCESS);
        buffers.push_back(b);
        EXPECT_EQ(__vk_BindBufferMemory(device, b, mem, at), VK_SUCCESS);
        return b;
    }
    /* Bytes of memory that differ from the expected ones. */
    static size_t differing(const unsigned char *bytes, const std::vector<unsigned char> &expect) {
        size_t wrong = 0;
        for (size_t k = 0; k < expect.size(); ++k)
            wrong += bytes[k] != expect[k];
        return wrong;
    }
    /* Ends, submits and waits; the engine ran without a fault. */
    void submitClean() {
        ASSERT_NO_FATAL_FAILURE(submit());
        EXPECT_EQ(kal_gpu_testctl_blt_faults(), 0u);
    }
};

/* Fills at offset 12 of a 16 KiB buffer: the words land in exactly
 * [12, 12 + size), whole and partial rows alike, and VK_WHOLE_SIZE ends at
 * the buffer's end in whole words while its neighbour in the same memory
 * keeps its bytes. */
TEST_F(BltBuffer, FillChangesExactlyTheRange) {
    const VkDeviceSize kBytes = 16384;
    const struct {
        VkDeviceSize size, expect;
    } cases[] = {{4, 4}, {4096, 4096}, {4100, 4100}, {10000, 10000}, {VK_WHOLE_SIZE, 16356}};
    for (const auto &c : cases) {
        VkDeviceMemory mem;
        /* The buffer is 16370 bytes (not a multiple of 4) followed by a
         * neighbour in the same memory. */
        unsigned char *bytes = memory(kBytes + 4096, &mem, 0xEE);
        VkBuffer b = bufferAt(kBytes - 14, mem, 0);
        bufferAt(4096, mem, kBytes);
        begin();
        __vk_CmdFillBuffer(cb, b, 12, c.size, 0x11223344u);
        submitClean();
        std::vector<unsigned char> expect(kBytes + 4096, 0xEE);
        for (VkDeviceSize k = 0; k < c.expect; k += 4) {
            const uint32_t v = 0x11223344u;
            std::memcpy(&expect[12 + k], &v, 4);
        }
        EXPECT_EQ(differing(bytes, expect), 0u) << "fill of " << c.size;
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    }
}

/* Copies between buffers at offsets and an update of 100 bytes: exactly
 * the target range changes; the update's data is taken when recorded. */
TEST_F(BltBuffer, CopyAndUpdateChangeExactlyTheRange) {
    VkDeviceMemory srcMem, dstMem;
    unsigned char *src = memory(8192, &srcMem, 0);
    unsigned char *dst = memory(8192, &dstMem, 0xEE);
    for (uint32_t k = 0; k < 8192; ++k)
        src[k] = static_cast<unsigned char>(k * 7 + 3);
    VkBuffer s = bufferAt(8192, srcMem, 0);
    VkBuffer d = bufferAt(8192, dstMem, 0);
    unsigned char data[100];
    for (uint32_t k = 0; k < 100; ++k)
        data[k] = static_cast<unsigned char>(200 - k);
    begin();
    const VkBufferCopy regions[] = {{5, 17, 3001}, {4000, 5000, 1}};
    __vk_CmdCopyBuffer(cb, s, d, 2, regions);
    __vk_CmdUpdateBuffer(cb, d, 7000, 100, data);
    std::memset(data, 0, sizeof data);
    submitClean();
    std::vector<unsigned char> expect(8192, 0xEE);
    for (const VkBufferCopy &r : regions)
        std::memcpy(&expect[r.dstOffset], &src[r.srcOffset], r.size);
    for (uint32_t k = 0; k < 100; ++k)
        expect[7000 + k] = static_cast<unsigned char>(200 - k);
    EXPECT_EQ(differing(dst, expect), 0u);
}

/* The same copies, fill and update on a chip module of two cores: each
 * core moves its own part, and together they write exactly the range. */
TEST_F(BltBuffer, TwoCoresWriteExactlyTheRange) {
    qxsCHIP_FEATURE_RECORD row;
    std::memcpy(&row, dev()->row3d, sizeof row);
    ASSERT_TRUE(icdtest::hwSetFeature(&row, HW_FEATURE_BLT_MULTI_CORE, true));
    const qxsCHIP_FEATURE_RECORD *own = dev()->row3d;
    varno5_chipModule *m = dev()->chipModule;
    const uint32_t mask = m->coreMask, count = m->coreCount;
    dev()->row3d = &row;
    m->coreMask = 3;
    m->coreCount = 2;
    VkDeviceMemory srcMem, dstMem;
    unsigned char *src = memory(8192, &srcMem, 0);
    unsigned char *dst = memory(16384, &dstMem, 0xEE);
    for (uint32_t k = 0; k < 8192; ++k)
        src[k] = static_cast<unsigned char>(k * 13 + 1);
    VkBuffer s = bufferAt(8192, srcMem, 0);
    VkBuffer d = bufferAt(16384, dstMem, 0);
    const uint32_t data[25] = {0x01020304u, 0x05060708u, 0x090A0B0Cu};
    begin();
    const VkBufferCopy regions[] = {{5, 17, 3001}, {100, 4000, 1}};
    __vk_CmdCopyBuffer(cb, s, d, 2, regions);
    __vk_CmdFillBuffer(cb, d, 8192 + 12, 4100, 0x5A5A0FF0u);
    __vk_CmdUpdateBuffer(cb, d, 14000, sizeof data, data);
    submitClean();
    dev()->row3d = own;
    m->coreMask = mask;
    m->coreCount = count;
    std::vector<unsigned char> expect(16384, 0xEE);
    for (const VkBufferCopy &r : regions)
        std::memcpy(&expect[r.dstOffset], &src[r.srcOffset], r.size);
    for (uint32_t k = 0; k < 4100; k += 4) {
        const uint32_t v = 0x5A5A0FF0u;
        std::memcpy(&expect[8192 + 12 + k], &v, 4);
    }
    std::memcpy(&expect[14000], data, sizeof data);
    EXPECT_EQ(differing(dst, expect), 0u);
}

/* An update's scratch memory lives until the command buffer is reset or
 * freed: the device's memory count comes back to where it was. */
TEST_F(BltBuffer, UpdateScratchIsReleasedAtReset) {
    VkDeviceMemory mem;
    memory(4096, &mem, 0);
    VkBuffer b = bufferAt(4096, mem, 0);
    const int64_t before = kal_gpu_testctl_live_vidmem_nodes();
    begin();
    const uint32_t data[4] = {1, 2, 3, 4};
    __vk_CmdUpdateBuffer(cb, b, 0, sizeof data, data);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), before + 1);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), before);
}

/* An update whose scratch memory cannot be had (each host allocation of
 * it failing in turn) returns the failure and records nothing: the buffer
 * keeps its bytes and no host memory stays behind once reset. */
TEST_F(BltBuffer, UpdateWithoutScratchRecordsNothing) {
    VkDeviceMemory mem;
    unsigned char *bytes = memory(4096, &mem, 0xEE);
    VkBuffer b = bufferAt(4096, mem, 0);
    const uint32_t data[4] = {1, 2, 3, 4};
    __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cb);
    /* The first recording makes what the command buffer keeps across
     * resets. */
    begin();
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    bool succeeded = false;
    for (int64_t n = 1; n <= 32 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        const int64_t before = alloc.live;
        begin();
        alloc.calls = 0;
        alloc.failAt = n;
        const VkResult r = dev()->chipTable->updateBuffer(c, __vk_FromHandle<__vkBuffer>(b), 64,
                                                          sizeof data, data);
        alloc.failAt = 0;
        succeeded = r == VK_SUCCESS;
        if (!succeeded) {
            EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
        }
        EXPECT_EQ(c->stagedCount, 0u);
        submitClean();
        size_t changed = 0;
        for (uint32_t k = 0; k < 4096; ++k)
            changed += bytes[k] != 0xEE;
        EXPECT_EQ(changed, succeeded ? sizeof data : 0u);
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        EXPECT_EQ(alloc.live, before);
    }
    EXPECT_TRUE(succeeded);
}

/* The register a GPU select is kept as in decoded loads: past every
 * register a load can name. */
constexpr uint32_t kSelect = HW_CMD_LOAD_STATE_ADDRESS__MASK;

/* Register loads of staged words (load64 as two loads; GPU selects kept
 * as register kSelect with the select word). */
Loads decode(const std::vector<uint32_t> &v) {
    Loads out;
    for (size_t i = 0; i < v.size();) {
        const uint32_t h = v[i];
        const uint32_t reg = hw_cmd_load_state_address_get(h);
        if (h == icdtest::loadOne(reg)) {
            out.push_back({reg, v[i + 1]});
            i += 2;
        } else if (h == icdtest::loadRun(reg, 2)) {
            out.push_back({reg, v[i + 1]});
            out.push_back({reg + 1, v[i + 2]});
            i += 4;
        } else {
            out.push_back({kSelect, h});
            i += 2;
        }
    }
    return out;
}

varno5_blt::Engine engine(uint32_t cores) {
    varno5_blt::Engine e{};
    e.gpuCount = 1;
    e.coreCount = cores;
    e.coreMaskByte = (1u << cores) - 1;
    e.multiCore = cores > 1;
    e.cores = e.multiCore ? e.coreMaskByte : 1u;
    return e;
}

/* The fill body for the sizes whose shape the engine depends on. */
TEST(BltBufferWords, FillRowsAndRemainder) {
    const uint32_t A = 0x10000000u;
    /* Linear rows of 4096 bytes in BLT format code 6. */
    const uint32_t dstRows = hw_blt_dst_config_format(6) | hw_blt_dst_config_stride(4096);
    const uint32_t srcRows = hw_blt_src_config_format(6) | hw_blt_src_config_stride(4096);
    const Loads head = {{HW_BLT_ENGINE_CONFIG, hw_blt_engine_config_pixel_bytes(4 - 1)},
                        {HW_BLT_DST_CONFIG, dstRows},
                        {HW_BLT_DST_TS_CONFIG, 0},
                        {HW_BLT_SRC_CONFIG, srcRows},
                        {HW_BLT_SRC_TS_CONFIG, 0}};
    const Loads tail = {{HW_BLT_CLEAR_VALUE, 7},
                        {HW_BLT_CLEAR_VALUE + 1, 0},
                        {HW_BLT_CLEAR_MASK, HW_BLT_CLEAR_MASK_ALL},
                        {HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH},
                        {HW_BLT_COMMAND, HW_BLT_COMMAND_CLEAR},
                        {HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH}};
    auto pass = [](uint32_t at, uint32_t end, uint32_t size) {
        return Loads{{HW_BLT_DST_ADDRESS, at}, {HW_BLT_SRC_ADDRESS, at}, {HW_BLT_SRC_END, end},
                     {HW_BLT_DST_END, end},    {HW_BLT_DST_ORIGIN, 0},   {HW_BLT_SIZE, size}};
    };
    const Loads run = {{HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH},
                       {HW_BLT_COMMAND, HW_BLT_COMMAND_CLEAR},
                       {HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH}};
    auto rows = [](uint32_t width, uint32_t height) {
        return hw_blt_size_width(width) | hw_blt_size_height(height);
    };
    auto cat = [](std::initializer_list<Loads> parts) {
        Loads all;
        for (const Loads &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    struct Case {
        uint64_t size;
        Loads expect;
    } const cases[] = {
        {4, cat({head, pass(A, A + 3, rows(1, 1)), tail})},
        {4096, cat({head, pass(A, A + 4095, rows(1024, 1)), tail})},
        {4100, cat({head, pass(A, A + 4099, rows(1024, 1)), tail,
                    pass(A + 4096, A + 4099, rows(1, 1)), run})},
        /* 65536 rows and 8 bytes: the size register holds 65535 rows, the
         * last row gets a pass of its own before the remainder. */
        {65536ull * 4096 + 8,
         cat({head, pass(A, A + 65536u * 4096 + 7, rows(1024, 65535)), tail,
              pass(A + 65535u * 4096, A + 65536u * 4096 + 7, rows(1024, 1)), run,
              pass(A + 65536u * 4096, A + 65536u * 4096 + 7, rows(2, 1)), run})},
    };
    for (const Case &c : cases) {
        varno5_blt::Words w;
        varno5_blt::fillWords(w, engine(1), 0, A, c.size, 7);
        EXPECT_EQ(icdtest::describe(decode(w.v)), icdtest::describe(c.expect)) << c.size;
    }
}

/* With the tile-status value feature the fill also zeroes both tile-status
 * addresses and gives both tile-status values the data. */
TEST(BltBufferWords, FillTileStatusValues) {
    varno5_blt::Words w;
    varno5_blt::fillWords(w, engine(1), 1, 0x1000, 8, 9);
    const Loads all = decode(w.v);
    const Loads expect = {{HW_BLT_DST_TS_ADDRESS, 0}, {HW_BLT_SRC_TS_ADDRESS, 0},
                          {HW_BLT_TS_VALUE, 9},       {HW_BLT_TS_VALUE + 1, 0},
                          {HW_BLT_SRC_TS_VALUE, 9},   {HW_BLT_SRC_TS_VALUE + 1, 0},
                          {HW_BLT_CLEAR_VALUE, 9}};
    const auto at = std::search(all.begin(), all.end(), expect.begin(), expect.end());
    EXPECT_NE(at, all.end());
}

/* A linear copy is one transfer of the whole size on one core, and halves
 * with their own end registers on two; an odd byte goes to the first. */
TEST(BltBufferWords, LinearCopyPerCore) {
    const Loads end = {{HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH},
                       {HW_BLT_COMMAND, HW_BLT_COMMAND_LINEAR_COPY},
                       {HW_BLT_FLUSH, HW_BLT_FLUSH_LATCH}};
    struct Case {
        uint32_t cores, size;
        Loads body;
    } const cases[] = {
        {1,
         1001,
         {{HW_BLT_SRC_ADDRESS, 0x100},
          {HW_BLT_DST_ADDRESS, 0x9000},
          {HW_BLT_BYTE_COUNT, 1001},
          {HW_BLT_SRC_END, 0x100 + 1000},
          {HW_BLT_DST_END, 0x9000 + 1000}}},
        {2,
         1001,
         {{HW_BLT_CORE_MASK, 1},
          {HW_BLT_SRC_ADDRESS, 0x100},
          {HW_BLT_DST_ADDRESS, 0x9000},
          {HW_BLT_BYTE_COUNT, 501},
          {HW_BLT_SRC_END, 0x100 + 500},
          {HW_BLT_DST_END, 0x9000 + 500},
          {HW_BLT_CORE_MASK, 2},
          {HW_BLT_SRC_ADDRESS, 0x100 + 501},
          {HW_BLT_DST_ADDRESS, 0x9000 + 501},
          {HW_BLT_BYTE_COUNT, 500},
          {HW_BLT_SRC_END, 0x100 + 1000},
          {HW_BLT_DST_END, 0x9000 + 1000},
          {HW_BLT_CORE_MASK, 3}}},
        /* One byte on two cores: the empty part is left out. */
        {2,
         1,
         {{HW_BLT_CORE_MASK, 1},
          {HW_BLT_SRC_ADDRESS, 0x100},
          {HW_BLT_DST_ADDRESS, 0x9000},
          {HW_BLT_BYTE_COUNT, 1},
          {HW_BLT_SRC_END, 0x100},
          {HW_BLT_DST_END, 0x9000},
          {HW_BLT_CORE_MASK, 3}}},
    };
    for (const Case &c : cases) {
        varno5_blt::Words w;
        varno5_blt::linearCopyWords(w, engine(c.cores), 0x100, 0x9000, c.size);
        Loads expect = c.body;
        expect.insert(expect.end(), end.begin(), end.end());
        EXPECT_EQ(icdtest::describe(decode(w.v)), icdtest::describe(expect))
            << c.cores << " cores, " << c.size;
    }
}

/* The helper-table copy writes the locked linear copy at the caller's
 * cursor and advances it; a NULL cursor counts the same words. */
TEST_F(BltBuffer, HelperCopyWritesAtTheCursor) {
    const varno5_chipModule *m = dev()->chipModule;
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->helpers.copyMemory, &varno5_helper_copyMemory);
    __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cb);
    const uint32_t n = varno5_helper_copyMemory(c, nullptr, 0x100, 0x200, 64);
    std::vector<uint32_t> words(n + 1, 0xA5A5A5A5u);
    uint32_t *cursor = words.data();
    EXPECT_EQ(varno5_helper_copyMemory(c, &cursor, 0x100, 0x200, 64), n);
    EXPECT_EQ(cursor, words.data() + n);
    EXPECT_EQ(words[n], 0xA5A5A5A5u);
    words.resize(n);
    const Loads all = decode(words);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.front(), std::make_pair(HW_BLT_LOCK, 1u));
    EXPECT_EQ(all.back(), std::make_pair(HW_BLT_LOCK, 0u));
    EXPECT_NE(std::find(all.begin(), all.end(), std::make_pair(HW_BLT_BYTE_COUNT, 64u)), all.end());
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         std::make_pair(HW_BLT_COMMAND, HW_BLT_COMMAND_LINEAR_COPY)),
              1);
}

/* The tile filler leaves images without tile status alone and makes a
 * fast-cleared render target's samples plain with its fast-clear value. */
TEST_F(BltBuffer, TileFillerResolvesTheTileStatus) {
    __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cb);
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    begin();
    EXPECT_EQ(dev()->chipTable->doTileFiller(c, nullptr, &range), VK_SUCCESS);
    FastCleared f;
    ASSERT_NO_FATAL_FAILURE(fastCleared(0x44332211u, &f));
    __vkImage *image = f.img.image;
    unsigned char *status = f.status;
    const uint32_t blocks = f.blocks;
    EXPECT_EQ(dev()->chipTable->doTileFiller(c, image, &range), VK_SUCCESS);
    submitClean();
    // Every sample of the 32 x 16 image holds the fast-clear value (the
    // padding of the tiled slice is not the image's).
    const uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(mismatches(f.img, 4, 32, 16, 0, 0, 32, 16, value, value), 0u);
    for (uint32_t b = 0; b < blocks; ++b)
        EXPECT_EQ(status[b], 0) << b;
}

} // namespace
