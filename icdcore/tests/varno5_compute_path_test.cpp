// Buffer fills, copies and updates through the compute kernels, on a chip
// row without the BLT engine (the test runs with KAL_GPU_CHIP_ROW=7): the
// rectangles each call is cut into (counted as launches of the simulated
// shader core), the bytes they write against a CPU reference, and the
// sizes and failures they refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kal_shader_core.h"
#include "varno5_blit_kernel.h"
#include "varno5_chip.h"
#include "varno5_blt_fixture.h"
#include "varno5_compute_path.h"
#include "vk_buffer.h"
#include "vk_chip_table.h"
#include "vk_cmd_state.h"
#include "vk_cmd_transfer.h"
#include "vk_device.h"
#include "vk_image.h"

namespace {

using icdtest::BltRecording;

class ComputePath : public BltRecording {
  protected:
    void SetUp() override {
        BltRecording::SetUp();
        kal_shader_core_testctl_reset();
    }
    __vkCommandBuffer *cbObj() const { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    static __vkTransferLocation at(const Buf &b, VkDeviceSize offset) {
        __vkTransferLocation l{};
        l.kind = __VK_TRANSFER_BUFFER;
        l.buffer = __vk_FromHandle<__vkBuffer>(b.handle);
        l.offset = offset;
        return l;
    }
    void expectRan(size_t launches) {
        EXPECT_EQ(kal_shader_core_testctl_unmapped(), 0u) << kal_shader_core_testctl_last_error();
        EXPECT_EQ(kal_shader_core_testctl_launches(), launches);
    }
};

// The row has no BLT engine: the buffer slots are the compute path's.
TEST_F(ComputePath, SlotsAreTheComputePaths) {
    EXPECT_EQ(dev()->chipTable->fillBuffer, varno3_fillBuffer);
    EXPECT_EQ(dev()->chipTable->copyBuffer, varno3_copyBuffer);
    EXPECT_EQ(dev()->chipTable->updateBuffer, varno3_updateBuffer);
}

// Fills: no more rectangles than rows of 32768 bytes and one for the rest;
// below one word nothing is written. Exactly the range changes.
TEST_F(ComputePath, FillsAreCutIntoRowsAndARest) {
    struct Case {
        VkDeviceSize size;
        size_t launches;
    } cases[] = {{3, 0}, {4, 1}, {32768, 1}, {32772, 2}, {65536 + 40, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        kal_shader_core_testctl_reset();
        Buf b = buffer(70000, 0x5A);
        begin();
        ASSERT_EQ(dev()->chipTable->fillBuffer(cbObj(), __vk_FromHandle<__vkBuffer>(b.handle), 12,
                                               c.size, 0x01020304u),
                  VK_SUCCESS);
        submit();
        expectRan(c.launches);
        size_t wrong = 0;
        for (VkDeviceSize i = 0; i < 70000; ++i) {
            const bool inside = i >= 12 && i < 12 + (c.size & ~VkDeviceSize{3});
            const uint8_t want = inside ? static_cast<uint8_t>(4 - (i - 12) % 4) : 0x5A;
            wrong += b.bytes[i] != want;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// VK_WHOLE_SIZE ends at the buffer's own end in whole words, not at the end
// of its memory, which a neighbour may hold.
TEST_F(ComputePath, WholeSizeFillStopsAtTheBuffersEnd) {
    Buf b = buffer(40000, 0x77);
    VkBuffer shorter = VK_NULL_HANDLE;
    VkBufferCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    ci.size = 8 + 32768 + 10; /* a row, two words and two bytes past offset 8 */
    ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    ASSERT_EQ(__vk_CreateBuffer(device, &ci, nullptr, &shorter), VK_SUCCESS);
    buffers.push_back(shorter);
    const __vkBuffer *whole = __vk_FromHandle<__vkBuffer>(b.handle);
    ASSERT_EQ(__vk_BindBufferMemory(device, shorter, __vk_ToHandle(whole->memory), 0), VK_SUCCESS);
    begin();
    ASSERT_EQ(dev()->chipTable->fillBuffer(cbObj(), __vk_FromHandle<__vkBuffer>(shorter), 8,
                                           VK_WHOLE_SIZE, 0xFFFFFFFFu),
              VK_SUCCESS);
    submit();
    expectRan(1); /* 8194 texels: one rectangle two rows high */
    for (uint32_t i = 0; i < 40000; ++i)
        ASSERT_EQ(b.bytes[i], i >= 8 && i < 8 + 32768 + 8 ? 0xFF : 0x77) << i;
}

// Copies: no more rectangles than rows of 8192 bytes and one for the rest,
// at any byte offsets.
TEST_F(ComputePath, CopiesAreCutIntoRowsAndARest) {
    struct Case {
        VkDeviceSize from, to, size;
        size_t launches;
    } cases[] = {{0, 0, 1, 1},
                 {5, 17, 3001, 1},
                 {0, 3, 8192, 1},
                 {8200, 8195, 8193, 2},
                 {1, 2, 3 * 8192 + 77, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        kal_shader_core_testctl_reset();
        Buf s = buffer(40000, 0);
        for (uint32_t i = 0; i < 40000; ++i)
            s.bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        Buf d = buffer(40000, 0xEE);
        begin();
        const __vkTransferLocation from = at(s, c.from), to = at(d, c.to);
        ASSERT_EQ(dev()->chipTable->copyBuffer(cbObj(), &from, &to, c.size), VK_SUCCESS);
        submit();
        expectRan(c.launches);
        std::vector<uint8_t> want(40000, 0xEE);
        std::memcpy(want.data() + c.to, s.bytes + c.from, c.size);
        size_t wrong = 0, first = 0;
        for (uint32_t i = 0; i < 40000; ++i)
            if (d.bytes[i] != want[i] && wrong++ == 0)
                first = i;
        EXPECT_EQ(wrong, 0u) << "first at " << first;
    }
}

// Updates: the data is taken at recording; 8196 bytes at a word are 2049
// words, one rectangle.
TEST_F(ComputePath, UpdatesCopyTheDataAsRecorded) {
    Buf d = buffer(9000, 0x11);
    std::vector<uint8_t> data(8196);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13 + 1);
    begin();
    ASSERT_EQ(dev()->chipTable->updateBuffer(cbObj(), __vk_FromHandle<__vkBuffer>(d.handle), 20,
                                             data.size(), data.data()),
              VK_SUCCESS);
    const std::vector<uint8_t> recorded = data;
    std::fill(data.begin(), data.end(), 0);
    submit();
    expectRan(1);
    std::vector<uint8_t> want(9000, 0x11);
    std::memcpy(want.data() + 20, recorded.data(), recorded.size());
    EXPECT_EQ(std::vector<uint8_t>(d.bytes, d.bytes + 9000), want);
}

// The launches are sized to the work: every unit (texel of a fill, word of
// a copy whose offsets are whole words, byte of any other copy) has its
// invocation, and the 16 x 16 workgroups run few more than the units, where
// a rectangle one row high would run 16 for each. The bytes are checked
// against a CPU reference as well.
TEST_F(ComputePath, LaunchesRunAboutOneInvocationPerUnit) {
    enum Op { Fill, Copy, Update };
    struct Case {
        Op op;
        VkDeviceSize offset, to, size; /* to: the copy's destination offset */
        size_t launches;
        uint64_t invocations; /* all launches together */
    } cases[] = {
        {Fill, 0, 0, 65536, 1, 16384},      /* 1024 x 16 */
        {Fill, 4, 0, 32768, 1, 8192},       /* 512 x 16, at an offset */
        {Fill, 0, 0, 4, 1, 256},            /* one texel: one workgroup */
        {Fill, 8, 0, 64 + 3, 1, 256},       /* 16 texels, the 3 bytes past them untouched */
        {Fill, 0, 0, 32772, 2, 8192 + 256}, /* 8193 texels: a band and one texel */
        {Fill, 0, 0, 17 * 32768 + 8, 2, 8192 * 32 + 256}, /* 17 whole rows, two texels */
        {Copy, 3, 4, 8192, 1, 8192},                      /* 512 x 16 bytes */
        {Copy, 1, 2, 3001, 1, 188 * 256},                 /* a prime count: one row */
        {Copy, 5, 6, 3 * 8192 + 77, 2, 1536 * 16 + 5 * 256},
        {Copy, 0, 0, 65536, 1, 16384},          /* 1024 x 16 words */
        {Copy, 4, 8, 8192, 1, 2048},            /* 128 x 16 words at offsets */
        {Copy, 8, 4, 17 * 32768, 1, 8192 * 32}, /* 17 rows of 8192 words */
        {Copy, 1, 4, 8192, 1, 8192},            /* source not at a word: bytes */
        {Copy, 4, 2, 8192, 1, 8192},            /* destination not at a word: bytes */
        {Copy, 0, 8, 8192 + 3, 2, 2048 + 256},  /* words, then the 3 bytes past them */
        {Update, 0, 0, 65536, 1, 16384},        /* 1024 x 16 words */
        {Update, 12, 0, 4, 1, 256},             /* one word */
    };
    constexpr VkDeviceSize kBytes = 17 * 32768 + 64;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.offset << " " << c.to << " " << c.size);
        kal_shader_core_testctl_reset();
        Buf s = buffer(kBytes, 0);
        for (VkDeviceSize i = 0; i < kBytes; ++i)
            s.bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        Buf d = buffer(kBytes, 0xEE);
        std::vector<uint8_t> want(d.bytes, d.bytes + kBytes);
        __vkBuffer *dst = __vk_FromHandle<__vkBuffer>(d.handle);
        begin();
        if (c.op == Fill) {
            ASSERT_EQ(dev()->chipTable->fillBuffer(cbObj(), dst, c.offset, c.size, 0xA1B2C3D4u),
                      VK_SUCCESS);
            const uint32_t v = 0xA1B2C3D4u;
            for (VkDeviceSize i = 0; i < c.size / 4; ++i)
                std::memcpy(&want[c.offset + 4 * i], &v, 4);
        } else if (c.op == Copy) {
            const __vkTransferLocation from = at(s, c.offset), to = at(d, c.to);
            ASSERT_EQ(dev()->chipTable->copyBuffer(cbObj(), &from, &to, c.size), VK_SUCCESS);
            std::memcpy(&want[c.to], s.bytes + c.offset, c.size);
        } else {
            ASSERT_EQ(dev()->chipTable->updateBuffer(cbObj(), dst, c.offset, c.size, s.bytes),
                      VK_SUCCESS);
            std::memcpy(&want[c.offset], s.bytes, c.size);
        }
        const size_t before = kal_gpu_testctl_work_count();
        submit();
        expectRan(c.launches);
        uint64_t invocations = 0;
        size_t dispatches = 0;
        for (size_t i = before; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            ASSERT_EQ(kal_gpu_testctl_work(i, &w), 0);
            if (w.kind != KAL_GPU_WORK_DISPATCH)
                continue;
            ++dispatches;
            invocations += uint64_t{w.groups[0]} * w.groups[1] * w.groups[2] *
                           VARNO5_BLIT_LOCAL_SIZE * VARNO5_BLIT_LOCAL_SIZE;
        }
        EXPECT_EQ(dispatches, c.launches);
        EXPECT_EQ(invocations, c.invocations);
        size_t wrong = 0, first = 0;
        for (VkDeviceSize i = 0; i < kBytes; ++i)
            if (d.bytes[i] != want[i] && wrong++ == 0)
                first = i;
        EXPECT_EQ(wrong, 0u) << "first at " << first;
    }
}

// Words and the bytes past them are copied by programs in slots of their
// own: on this row, which compiles the formats into its programs, a run of
// such copies builds each program once.
TEST_F(ComputePath, WordAndByteCopiesKeepTheirPrograms) {
    Buf s = buffer(4096, 0);
    for (uint32_t i = 0; i < 4096; ++i)
        s.bytes[i] = static_cast<uint8_t>(i * 5 + 3);
    Buf d = buffer(4096, 0xEE);
    const varno5_computeBlitSlot *slots = dev()->chipModule->computeBlit;
    const varno5_computeBlitSlot &words = slots[VARNO5_KERNEL_COPY_2D_UINT];
    const varno5_computeBlitSlot &bytes = slots[VARNO5_KERNEL_BLIT_2D_BUFFER];
    begin();
    const void *built[2] = {};
    for (VkDeviceSize offset : {0u, 1028u, 2056u}) {
        SCOPED_TRACE(offset);
        const __vkTransferLocation from = at(s, offset), to = at(d, offset);
        ASSERT_EQ(dev()->chipTable->copyBuffer(cbObj(), &from, &to, 1027), VK_SUCCESS);
        ASSERT_EQ(words.compiled, 1u);
        ASSERT_EQ(bytes.compiled, 1u);
        if (offset == 0) {
            built[0] = words.pep.entries;
            built[1] = bytes.pep.entries;
        }
        EXPECT_EQ(words.pep.entries, built[0]);
        EXPECT_EQ(bytes.pep.entries, built[1]);
    }
    submit();
    expectRan(6);
    for (uint32_t i = 0; i < 4096; ++i) {
        const bool copied = i % 1028 < 1027 && i < 3 * 1028;
        ASSERT_EQ(d.bytes[i], copied ? s.bytes[i] : 0xEE) << i;
    }
}

// The compute path binds its own program: pipelines the application bound
// are bound again afterwards; nothing is marked when none is bound.
TEST_F(ComputePath, BoundPipelinesAreMarkedForRebinding) {
    Buf b = buffer(64, 0);
    begin();
    __vkCommandBuffer *c = cbObj();
    c->bindDirty = 0;
    ASSERT_EQ(varno3_fillBuffer(c, __vk_FromHandle<__vkBuffer>(b.handle), 0, 16, 1), VK_SUCCESS);
    EXPECT_EQ(c->bindDirty, 0u);
    __vkPipeline *fake = reinterpret_cast<__vkPipeline *>(&b);
    c->graphicsPipeline = fake;
    ASSERT_EQ(varno3_fillBuffer(c, __vk_FromHandle<__vkBuffer>(b.handle), 0, 16, 1), VK_SUCCESS);
    EXPECT_EQ(c->bindDirty, __VK_BIND_DIRTY_GRAPHICS);
    c->graphicsPipeline = nullptr;
    c->computePipeline = fake;
    c->bindDirty = 0;
    const __vkTransferLocation s = at(b, 0), d = at(b, 32);
    ASSERT_EQ(varno3_copyBuffer(c, &s, &d, 16), VK_SUCCESS);
    EXPECT_EQ(c->bindDirty, __VK_BIND_DIRTY_COMPUTE);
    c->computePipeline = nullptr;
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
}

// A rectangle that would leave a buffer, and endpoints that are not bound
// buffers, are refused with nothing recorded, rather than written past the
// buffer's end.
TEST_F(ComputePath, RefusesRectanglesOutsideTheBuffers) {
    Buf b = buffer(64, 0);
    begin();
    __vkCommandBuffer *c = cbObj();
    const uint32_t before = c->stagedCount;
    const __vkTransferLocation s = at(b, 0), d = at(b, 32);
    EXPECT_EQ(varno3_copyBuffer(c, &s, &d, 33), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(varno3_fillBuffer(c, __vk_FromHandle<__vkBuffer>(b.handle), 8, 60, 0),
              VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(varno3_fillBuffer(c, __vk_FromHandle<__vkBuffer>(b.handle), 0, 65536, 0),
              VK_ERROR_INITIALIZATION_FAILED);
    __vkTransferLocation image = s;
    image.kind = __VK_TRANSFER_IMAGE;
    EXPECT_EQ(varno3_copyBuffer(c, &image, &d, 4), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(varno3_fillBuffer(c, nullptr, 0, 4, 0), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(c->stagedCount, before);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    EXPECT_EQ(kal_shader_core_testctl_launches(), 0u);
}

// The buffer side of a copy between a buffer and an image whose 128-bit
// texels are kept in two parts (an optimal R32G32B32A32 image) is a surface
// of rowLength (or the region's width) texels of 16 bytes by imageHeight
// (or the region's height) rows. Such a copy runs; one whose surface would
// leave the buffer, or whose buffer has no memory, is refused with nothing
// recorded; a texel that is not split has no buffer form of the two-part
// kernels.
TEST_F(ComputePath, TwoPartCopiesWithBuffersRefuseWhatTheyCannotReach) {
    Img img = image(VK_FORMAT_R32G32B32A32_UINT, 8, 4, VK_IMAGE_TILING_OPTIMAL);
    ASSERT_EQ(img.image->formatInfo.words[__VK_FI_PARTS], 2u) << "a two-part image";
    Buf fits = buffer(16 * 8 * 4, 0x11), short1 = buffer(16 * 8 * 4 - 1, 0x11);
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = 4096;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBuffer unbound = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBuffer(device, &bi, nullptr, &unbound), VK_SUCCESS);
    buffers.push_back(unbound);
    __vkTransferLocation region{};
    region.kind = __VK_TRANSFER_IMAGE;
    region.image = img.image;
    region.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    region.width = 8;
    region.height = 4;
    region.depth = 1;
    struct Case {
        const char *what;
        __vkTransferLocation buffer;
        VkResult result;
    };
    __vkTransferLocation wide = at(fits, 0);
    wide.rowLength = 9;
    __vkTransferLocation none = at(fits, 0);
    none.buffer = __vk_FromHandle<__vkBuffer>(unbound);
    const Case cases[] = {
        {"the whole image", at(fits, 0), VK_SUCCESS},
        {"one byte short", at(short1, 0), VK_ERROR_INITIALIZATION_FAILED},
        {"offset past the room", at(fits, 16), VK_ERROR_INITIALIZATION_FAILED},
        {"rows longer than the buffer holds", wide, VK_ERROR_INITIALIZATION_FAILED},
        {"no memory", none, VK_ERROR_INITIALIZATION_FAILED},
    };
    const __vkChipFuncTable *t = dev()->chipTable;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool toImage : {true, false}) {
            begin();
            __vkCommandBuffer *cbo = cbObj();
            const uint32_t before = cbo->stagedCount;
            const VkResult r =
                toImage ? t->computeBlit(cbo, &c.buffer, &region, 0, nullptr, VK_FILTER_NEAREST, 0)
                        : t->computeBlit(cbo, &region, &c.buffer, 0, nullptr, VK_FILTER_NEAREST, 0);
            EXPECT_EQ(r, c.result) << (toImage ? "buffer to image" : "image to buffer");
            if (r != VK_SUCCESS) {
                EXPECT_EQ(cbo->stagedCount, before);
            }
            ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        }
    }
    // A texel of one part has no view of the two-part kernels' buffer side.
    Img single = image(VK_FORMAT_R8G8B8A8_UNORM, 8, 4, VK_IMAGE_TILING_OPTIMAL);
    __vkTransferLocation plain = region;
    plain.image = single.image;
    const __vkTransferLocation out = at(fits, 0);
    varno5_blitParams params{};
    params.writeMask = 15;
    uint32_t words[64];
    uint32_t *cursor = words;
    begin();
    EXPECT_EQ(varno5_program_copy_dst_img(cbObj(), &dev()->chipModule->computeBlit[29], &cursor,
                                          &plain, &out, 0, &params),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(cursor, words);
}

} // namespace
