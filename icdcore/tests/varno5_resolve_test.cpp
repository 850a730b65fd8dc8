// The resolve engine of chips without the BLT engine: its words (fills,
// the helper copy, address limits, the format table), and clears and
// copies run by the simulated resolve engine and read back from memory.
// The process runs on a chip row without the BLT engine (row 7).
#include <gtest/gtest.h>

#include <tlm_log_testctl.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "varno5_blt_fixture.h"
#include "varno5_chip.h"
#include "varno5_clear_value.h"
#include "varno5_cmd.h"
#include "varno5_resolve.h"
#include "varno5_resolve_internal.h"
#include "varno5_test_words.h"
#include "hw_stream.h"
#include "vk_cmd_transfer.h"

namespace {

using icdtest::Chip;
using icdtest::Loads;

/* The loads of a stream of words, decoded through the hardware
 * vocabulary's table (loads of several registers as one load each); any
 * other command, such as the stall of a semaphore/stall pair, appears as
 * its header word (no register address has those bits) with its second
 * word. */
Loads decode(const std::vector<uint32_t> &v) {
    const icdtest::HwStream s = icdtest::hwDecode(v);
    EXPECT_EQ(s.error, "");
    Loads out;
    for (const icdtest::HwCommand &c : s.commands) {
        if (c.desc->opcode == HW_CMD_LOAD_STATE) {
            const uint32_t first = hw_cmd_load_state_address_get(c.words[0]);
            for (uint32_t k = 0; k < hw_cmd_load_state_count_get(c.words[0]); ++k)
                out.emplace_back(first + k, c.words[1 + k]);
        } else {
            out.emplace_back(c.words[0] & HW_CMD_OPCODE__MASK, c.words[1]);
        }
    }
    return out;
}

/* The GPU address and the value the tests fill. */
constexpr uint32_t kFillAddress = 0x10000, kFillValue = 0xA1B2C3D4u;

/* The fill's words on a device of the chip. */
std::vector<uint32_t> fillWords(__vkDevice *dev, uint32_t offset, uint32_t end,
                                VkResult *result = nullptr) {
    uint32_t count = 0;
    const VkResult r = varno2_fillLinearVideoMemWithRS(dev, nullptr, &count, kFillAddress, offset,
                                                       end, kFillValue);
    if (result != nullptr)
        *result = r;
    std::vector<uint32_t> v(count + 1, 0xA5A5A5A5u);
    uint32_t *cursor = v.data();
    if (r == VK_SUCCESS) {
        EXPECT_EQ(varno2_fillLinearVideoMemWithRS(dev, &cursor, nullptr, kFillAddress, offset, end,
                                                  kFillValue),
                  VK_SUCCESS);
    }
    EXPECT_EQ(cursor - v.data(), static_cast<ptrdiff_t>(count));
    EXPECT_EQ(v.back(), 0xA5A5A5A5u) << "wrote past the counted words";
    v.pop_back();
    return v;
}

/* Resolve-engine words of a fill: the same format on both sides, a
 * window and an origin in samples. */
uint32_t rsConfig(uint32_t format) {
    return hw_rs_config_dst_format(format) | hw_rs_config_src_format(format);
}
uint32_t rsWindow(uint32_t width, uint32_t height) {
    return hw_rs_window_width(width) | hw_rs_window_height(height);
}
uint32_t rsOrigin(uint32_t x, uint32_t y) {
    return hw_rs_origin_x(x) | hw_rs_origin_y(y);
}

/* The byte enables of every byte of the 64-bit pattern. */
constexpr uint32_t kEveryByte =
    HW_RS_CLEAR_CONTROL_ENABLES__MASK >> HW_RS_CLEAR_CONTROL_ENABLES__SHIFT;

/* One fill window of the stream, for a stream of windows. */
Loads window(uint32_t config, uint32_t stride, uint32_t size, uint32_t origin,
             const Loads &limit = {}, const Loads &after = {}) {
    Loads l = {{HW_RS_CONFIG, config},
               {HW_RS_DITHER, HW_RS_DITHER_ALL_ONES},
               {HW_RS_DITHER + 1, HW_RS_DITHER_ALL_ONES},
               {HW_RS_DST_STRIDE, stride},
               {HW_RS_SRC_STRIDE, 0},
               {HW_RS_CLEAR_VALUE, kFillValue},
               {HW_RS_CLEAR_VALUE + 1, kFillValue},
               {HW_RS_CLEAR_CONTROL, hw_rs_clear_control_mode(HW_RS_CLEAR_CONTROL_MODE_CLEAR) |
                                         hw_rs_clear_control_enables(kEveryByte)},
               {HW_RS_EXTRA, hw_rs_extra_clear_copy(1)},
               {HW_RS_DST_ADDRESS, kFillAddress}};
    l.insert(l.end(), limit.begin(), limit.end());
    const Loads rest = {{HW_RS_WINDOW, size},
                        {HW_RS_ORIGIN, origin},
                        {HW_RS_MODE, HW_RS_MODE_CONVERT},
                        {HW_RS_KICK, HW_RS_KICK_GO}};
    l.insert(l.end(), rest.begin(), rest.end());
    l.insert(l.end(), after.begin(), after.end());
    /* The front end waits for the pixel engine. */
    const uint32_t token = hw_fe_semaphore_target(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE) |
                           hw_fe_semaphore_source(HW_FE_SEMAPHORE_SOURCE_FRONT_END);
    const Loads sync = {{HW_FE_SEMAPHORE, token}, {HW_CMD_STALL_HEADER, token}};
    l.insert(l.end(), sync.begin(), sync.end());
    return l;
}

Loads operator+(Loads a, const Loads &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ResolveWords, FillWindows) {
    Chip chip;
    __vkDevice *dev = chip.dev();
    struct Case {
        uint32_t offset, end;
        Loads expect;
    } const cases[] = {
        /* end 128: 16-bit pixels, 32-byte rows, four rows. */
        {0, 128, window(rsConfig(1), 32, rsWindow(16, 4), 0)},
        /* 32-bit pixels, 64-byte rows. */
        {0, 4096, window(rsConfig(6), 64, rsWindow(16, 64), 0)},
        {0, 4, window(rsConfig(6), 64, rsWindow(1, 1), 0)},
        {0, 32768, window(rsConfig(6), 64, rsWindow(16, 512), 0)},
        /* The rows, then the last part row. */
        {0, 32772,
         window(rsConfig(6), 64, rsWindow(16, 512), 0) +
             window(rsConfig(6), 64, rsWindow(1, 1), rsOrigin(0, 512))},
        /* From byte 128: rows 2 onwards, never past the end. */
        {128, 1024, window(rsConfig(6), 64, rsWindow(16, 14), rsOrigin(0, 2))},
        /* A first part row from pixel 3. */
        {12, 128,
         window(rsConfig(1), 32, rsWindow(10, 1), rsOrigin(6, 0)) +
             window(rsConfig(1), 32, rsWindow(16, 3), rsOrigin(0, 1))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << ".." << c.end);
        EXPECT_EQ(icdtest::describe(decode(fillWords(dev, c.offset, c.end))),
                  icdtest::describe(c.expect));
    }
    VkResult r = VK_SUCCESS;
    for (uint32_t end : {3u, 130u}) {
        EXPECT_TRUE(fillWords(dev, 0, end, &r).empty());
        EXPECT_EQ(r, VK_ERROR_FEATURE_NOT_PRESENT) << end;
    }
}

TEST(ResolveWords, AddressLimits) {
    /* Without the device's flag nothing; with it and ADDRESS_LIMIT_ENDS the
     * global limit around the kick; with ADDRESS_LIMIT_EXACT too the end
     * register, which
     * names the fill's last byte. */
    Chip plain, limited, ends;
    limited.set(HW_FEATURE_ADDRESS_LIMIT_ENDS);
    ends.set(HW_FEATURE_ADDRESS_LIMIT_ENDS).set(HW_FEATURE_ADDRESS_LIMIT_EXACT);
    for (Chip *c : {&plain, &limited, &ends})
        c->dev()->addressLimit = 1;
    using icdtest::describe;
    EXPECT_EQ(describe(decode(fillWords(plain.dev(), 0, 4096))),
              describe(window(rsConfig(6), 64, rsWindow(16, 64), 0)));
    EXPECT_EQ(describe(decode(fillWords(limited.dev(), 0, 4096))),
              describe(window(rsConfig(6), 64, rsWindow(16, 64), 0,
                              {{HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST_RS}},
                              {{HW_FE_ADDRESS_LIMIT, HW_FE_ADDRESS_LIMIT_ROBUST}})));
    EXPECT_EQ(describe(decode(fillWords(ends.dev(), 0, 4096))),
              describe(window(rsConfig(6), 64, rsWindow(16, 64), 0,
                              {{HW_RS_DST_END, kFillAddress + 4096 - 1}})));
}

TEST(ResolveWords, FormatTable) {
    struct Case {
        uint32_t format;
        VkResult result;
        HwRsDesc desc; /* format, bpp, integer, generic, swap */
    } const cases[] = {
        {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_SUCCESS, {4, 16, 0, 0, 0}},
        {VK_FORMAT_B5G6R5_UNORM_PACK16, VK_SUCCESS, {4, 16, 0, 0, 1}},
        {VK_FORMAT_A1R5G5B5_UNORM_PACK16, VK_SUCCESS, {3, 16, 0, 0, 0}},
        {VK_FORMAT_B8G8R8A8_UNORM, VK_SUCCESS, {6, 32, 0, 0, 0}},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_SUCCESS, {6, 32, 0, 0, 1}},
        {VK_FORMAT_R8G8B8A8_SRGB, VK_SUCCESS, {6, 32, 0, 0, 1}},
        {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_SUCCESS, {22, 32, 0, 0, 1}},
        {VK_FORMAT_R8_UNORM, VK_SUCCESS, {16, 8, 0, 1, 0}},
        {VK_FORMAT_R16_UINT, VK_SUCCESS, {1, 16, 1, 1, 0}},
        {VK_FORMAT_R32G32_UINT, VK_SUCCESS, {6, 64, 1, 1, 0}},
        {VK_FORMAT_R16G16B16A16_SFLOAT, VK_SUCCESS, {6, 64, 0, 1, 0}},
        {VK_FORMAT_BC1_RGB_UNORM_BLOCK, VK_SUCCESS, {6, 64, 1, 1, 0}},
        {VK_FORMAT_R32G32B32A32_SFLOAT, VK_SUCCESS, {6, 128, 0, 1, 0}},
        {VK_FORMAT_R8G8B8_UNORM, VK_ERROR_FORMAT_NOT_SUPPORTED, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        HwRsDesc d{};
        EXPECT_EQ(varno2_helper_convertHwRsDesc(c.format, &d), c.result);
        EXPECT_EQ(std::memcmp(&d, &c.desc, sizeof d), 0)
            << d.format << " " << d.bpp << " " << d.integer << " " << d.generic << " " << d.swap;
    }
}

TEST(ResolveWords, InvalidHandlesAreLogged) {
    gralloc_talmora_handle_t h{};
    h.version = 11;
    h.numFds = 1;
    h.numInts = 90;
    h.magic = GRALLOC_TALMORA_HANDLE_MAGIC;
    struct Case {
        int32_t version;
        uint32_t magic;
        const char *line; /* nullptr: nothing logged */
    } const cases[] = {
        {11, GRALLOC_TALMORA_HANDLE_MAGIC,
         "gralloc_talmora_bo_from_handle(54): invalid handle: version=11, numInts=90, "
         "numFds=1, magic=3141592"},
        {12, 0x1234,
         "gralloc_talmora_bo_from_handle(54): invalid handle: version=12, numInts=90, "
         "numFds=1, magic=1234"},
        /* A good handle whose record pointer is null: refused silently. */
        {12, GRALLOC_TALMORA_HANDLE_MAGIC, nullptr},
    };
    for (const Case &c : cases) {
        h.version = c.version;
        h.magic = c.magic;
        tlm_log_reset();
        EXPECT_EQ(gralloc_talmora_bo_from_handle(reinterpret_cast<native_handle_t *>(&h)), nullptr);
        std::vector<std::string> lines;
        for (size_t i = 0; i < tlm_log_count(); ++i) {
            int prio = 0;
            const char *tag = nullptr, *msg = nullptr;
            tlm_log_get(i, &prio, &tag, &msg);
            if (prio == 6 && std::string(tag) == "vulkan")
                lines.emplace_back(msg);
        }
        EXPECT_EQ(lines, c.line != nullptr ? std::vector<std::string>{c.line}
                                           : std::vector<std::string>{});
    }
    EXPECT_EQ(gralloc_talmora_bo_from_handle(nullptr), nullptr);
    /* A good handle whose record carries its magic. */
    gralloc_talmora_bo_t record{};
    record.magic = GRALLOC_TALMORA_BO_MAGIC;
    record.bo = reinterpret_cast<drm_talmora_bo *>(&h); /* only compared with null */
    h.version = 12;
    h.magic = GRALLOC_TALMORA_HANDLE_MAGIC;
    h.pid = static_cast<int32_t>(getpid());
    h.bo = reinterpret_cast<uintptr_t>(&record);
    EXPECT_EQ(gralloc_talmora_bo_from_handle(reinterpret_cast<native_handle_t *>(&h)), &record);
    record.magic = 0;
    EXPECT_EQ(gralloc_talmora_bo_from_handle(reinterpret_cast<native_handle_t *>(&h)), nullptr);
}

/* Transfers on the simulated resolve engine of the process's chip row. */
class Resolve : public icdtest::BltRecording {
  protected:
    void SetUp() override {
        BltRecording::SetUp();
        ASSERT_EQ(varno5_feature(dev()->row3d, HW_FEATURE_BLT_ENGINE), 0)
            << "a row without the BLT engine";
        kal_gpu_testctl_reset();
    }
    __vkDevice *dev() { return __vk_FromHandle<__vkDevice>(device); }
    __vkCommandBuffer *cmd() { return __vk_FromHandle<__vkCommandBuffer>(cb); }
    std::string rsFault() {
        char text[128];
        kal_gpu_testctl_rs_last_fault(text, sizeof text);
        return text;
    }
    size_t dispatches() {
        size_t n = 0;
        for (size_t i = 0; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            kal_gpu_testctl_work(i, &w);
            n += w.kind == KAL_GPU_WORK_DISPATCH;
        }
        return n;
    }
};

TEST_F(Resolve, ClearDecision) {
    /* A 16-bit tiled image: x = 4 is the engine's (which changes exactly
     * the rectangle), x = 2 the compute clear's. */
    struct Case {
        int32_t x, y;
        bool engine;
    } const cases[] = {{4, 4, true}, {2, 4, false}, {4, 2, false}, {0, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        kal_gpu_testctl_reset();
        Img img = image(VK_FORMAT_R16_UINT, 64, 16, VK_IMAGE_TILING_OPTIMAL);
        ASSERT_EQ(img.image->tileStatus, nullptr) << "no tile status: the rectangle alone";
        begin();
        VkClearValue v{};
        v.color.uint32[0] = 0xBEEF;
        const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        const VkRect2D rect = {{c.x, c.y}, {16, 4}};
        ASSERT_EQ(varno2_clearImageWithRS(cmd(), img.image, &range, &v, &rect), VK_SUCCESS);
        submit();
        /* The simulated shader core binds linear surfaces only: the
         * compute clear's texels are judged by the compute-clear tests. */
        const uint8_t inside[2] = {0xEF, 0xBE}, outside[2] = {0xCD, 0xCD};
        if (c.engine) {
            EXPECT_EQ(mismatches(img, 2, 64, 16, c.x, c.y, c.x + 16, c.y + 4, inside, outside), 0u);
        }
        EXPECT_EQ(kal_gpu_testctl_rs_operations(), c.engine ? 1u : 0u) << rsFault();
        EXPECT_EQ(dispatches(), c.engine ? 0u : 1u);
        EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u) << rsFault();
    }
}

TEST_F(Resolve, ByteEnablesKeepTheOtherAspect) {
    /* A stencil clear of D24S8 writes the low byte only. */
    Img img = image(VK_FORMAT_D24_UNORM_S8_UINT, 64, 16, VK_IMAGE_TILING_OPTIMAL);
    begin();
    VkClearValue v{};
    v.depthStencil.stencil = 0x5A;
    const __vkClearRange range = {VK_IMAGE_ASPECT_STENCIL_BIT, 0, 0};
    const VkRect2D rect = {{0, 0}, {64, 16}};
    ASSERT_EQ(varno2_clearImageWithRS(cmd(), img.image, &range, &v, &rect), VK_SUCCESS);
    submit();
    const uint8_t want[4] = {0x5A, 0xCD, 0xCD, 0xCD};
    EXPECT_EQ(mismatches(img, 4, 64, 16, 0, 0, 64, 16, want, want), 0u);
    EXPECT_EQ(kal_gpu_testctl_rs_operations(), 1u) << rsFault();
}

TEST_F(Resolve, HelperCopySizes) {
    /* Sizes the window holds whole are copied; others are refused (0
     * words), never cut short. */
    struct Case {
        uint32_t size;
        bool copied;
    } const cases[] = {{8192, true},        {8192 + 128, true},   {8193, false},
                       {4095u * 256, true}, {4096u * 256, false}, {0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        kal_gpu_testctl_reset();
        Buf src = buffer(c.size + 256, 0x11), dst = buffer(c.size + 256, 0x22);
        for (uint32_t k = 0; k < c.size; ++k)
            src.bytes[k] = static_cast<uint8_t>(k * 7 + 1);
        begin();
        std::vector<uint32_t> words(256, 0);
        uint32_t *cursor = words.data();
        const uint32_t sa = __vk_FromHandle<__vkBuffer>(src.handle)->memory->gpuAddress;
        const uint32_t da = __vk_FromHandle<__vkBuffer>(dst.handle)->memory->gpuAddress;
        const uint32_t n = varno2_helper_copyMemory(cmd(), &cursor, sa, da, c.size);
        EXPECT_EQ(n != 0, c.copied);
        EXPECT_EQ(cursor - words.data(), static_cast<ptrdiff_t>(n));
        if (n != 0) {
            /* Run the words as a transfer of their own. */
            varno5_blt::Words w;
            w.v.assign(words.begin(), words.begin() + n);
            ASSERT_EQ(w.commit(cmd()), VK_SUCCESS);
        }
        submit();
        for (uint32_t k = 0; k < c.size + 256; ++k) {
            const uint8_t want = c.copied && k < c.size ? static_cast<uint8_t>(k * 7 + 1) : 0x22;
            ASSERT_EQ(dst.bytes[k], want) << "byte " << k;
        }
        EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u) << rsFault();
    }
}

/* A copy the engine cannot carry out (here source and destination formats
 * differ, which it does not convert) is a device loss the queue reports,
 * with the destination untouched: never a silent success. */
TEST_F(Resolve, RefusedCopyLosesTheDevice) {
    const uint32_t size = 8192;
    Buf src = buffer(size, 0x11), dst = buffer(size, 0x22);
    begin();
    std::vector<uint32_t> words(256, 0);
    uint32_t *cursor = words.data();
    const uint32_t n = varno2_helper_copyMemory(
        cmd(), &cursor, __vk_FromHandle<__vkBuffer>(src.handle)->memory->gpuAddress,
        __vk_FromHandle<__vkBuffer>(dst.handle)->memory->gpuAddress, size);
    ASSERT_NE(n, 0u);
    words.resize(n);
    kal_cmd cmds[64];
    size_t decoded = 0;
    ASSERT_EQ(
        kal_cmdstream_decode(words.data(), words.size(), nullptr, 0, cmds, 64, &decoded, nullptr),
        KAL_CMDSTREAM_OK);
    bool changed = false;
    for (size_t c = 0; c < decoded; ++c) {
        if (cmds[c].opcode != HW_CMD_LOAD_STATE || HW_RS_CONFIG < cmds[c].reg ||
            HW_RS_CONFIG >= cmds[c].reg + cmds[c].count)
            continue;
        uint32_t &config = words[cmds[c].offset + 1 + (HW_RS_CONFIG - cmds[c].reg)];
        const uint32_t other = hw_rs_config_src_format_get(config) ^ 1u;
        config = (config & ~HW_RS_CONFIG_DST_FORMAT__MASK) | hw_rs_config_dst_format(other);
        changed = true;
    }
    ASSERT_TRUE(changed) << "the helper copy loads no RS_CONFIG";
    varno5_blt::Words w;
    w.v = words;
    ASSERT_EQ(w.commit(cmd()), VK_SUCCESS);
    ASSERT_EQ(__vk_EndCommandBuffer(cb), VK_SUCCESS);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cb;
    ASSERT_EQ(__vk_QueueSubmit(queue(), 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    EXPECT_EQ(__vk_QueueWaitIdle(queue()), VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(kal_gpu_testctl_rs_faults(), 1u);
    EXPECT_NE(rsFault().find("format conversion"), std::string::npos) << rsFault();
    for (uint32_t k = 0; k < size; ++k)
        ASSERT_EQ(dst.bytes[k], 0x22) << "byte " << k;
}

TEST_F(Resolve, FullLevelFastClearFillsOnlyTheTileStatus) {
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    __vkTileStatus *ts = img.image->tileStatus;
    ASSERT_NE(ts, nullptr) << "render targets have tile status on this row";
    __vkTileStatusEntry &entry = ts->entries[0];
    ASSERT_NE(entry.gpuAddress, 0u);
    auto *status = static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(entry.gpuAddress));
    ASSERT_NE(status, nullptr);
    std::memset(status, 0, entry.size);
    Buf out = buffer(64 * 64 * 4, 0x77);
    begin();
    VkClearValue v{};
    v.color.float32[0] = 1.0f;
    v.color.float32[3] = 1.0f;
    const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    const VkRect2D rect = {{0, 0}, {64, 64}};
    ASSERT_EQ(varno2_clearImageWithRS(cmd(), img.image, &range, &v, &rect), VK_SUCCESS);
    submit();
    /* One operation, the fill of the tile-status buffer; the samples stay. */
    EXPECT_EQ(kal_gpu_testctl_rs_operations(), 1u) << rsFault();
    const uint8_t stale[4] = {0xCD, 0xCD, 0xCD, 0xCD};
    EXPECT_EQ(mismatches(img, 4, 64, 64, 0, 0, 64, 64, stale, stale), 0u);
    for (uint64_t k = 0; k < entry.size; ++k)
        ASSERT_EQ(status[k], ts->clearValue & 0xFFu) << "status byte " << k;
    EXPECT_NE(entry.fastClearValue[0], 0u) << "the value the tiles hold is recorded";

    /* A copy reads the tiles as the recorded value: red in the buffer's
     * RGBA order, whatever order the image's memory keeps. */
    kal_gpu_testctl_reset();
    ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
    begin();
    __vkTransferLocation src{}, dst{};
    src.kind = __VK_TRANSFER_IMAGE;
    src.image = img.image;
    src.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    src.width = dst.width = 64;
    src.height = dst.height = 64;
    src.depth = dst.depth = 1;
    dst.kind = __VK_TRANSFER_BUFFER;
    dst.buffer = __vk_FromHandle<__vkBuffer>(out.handle);
    ASSERT_EQ(varno2_copyImageWithRS(cmd(), &src, &dst, 0, VK_FILTER_NEAREST, 1, 0), VK_SUCCESS);
    submit();
    EXPECT_EQ(kal_gpu_testctl_rs_operations(), 1u) << rsFault();
    const uint8_t want[4] = {0xFF, 0, 0, 0xFF};
    for (uint32_t k = 0; k < 64 * 64; ++k)
        ASSERT_EQ(std::memcmp(out.bytes + 4 * k, want, 4), 0) << "texel " << k;
}

TEST_F(Resolve, PartialClearFillsFromTheTileStatusFirst) {
    /* Every block holds the fast-clear value green; a clear of 16 x 16
     * texels at (16, 16) must leave the rest green, not stale. */
    Img img = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    __vkTileStatus *ts = img.image->tileStatus;
    ASSERT_NE(ts, nullptr);
    __vkTileStatusEntry &entry = ts->entries[0];
    auto *status = static_cast<unsigned char *>(kal_gpu_testctl_gpu_to_cpu(entry.gpuAddress));
    ASSERT_NE(status, nullptr);
    std::memset(status, 1, entry.size);
    entry.fastClearValue[0] = entry.fastClearValue[1] = 0xFF00FF00u;
    begin();
    VkClearValue v{};
    v.color.float32[0] = 1.0f;
    v.color.float32[3] = 1.0f;
    const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    const VkRect2D rect = {{16, 16}, {16, 16}};
    ASSERT_EQ(varno2_clearImageWithRS(cmd(), img.image, &range, &v, &rect), VK_SUCCESS);
    submit();
    EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u) << rsFault();
    uint32_t red = 0;
    uint64_t mask = 0;
    uint32_t pair[2] = {0, 0};
    const uint32_t resident = img.image->formatInfo.words[__VK_FI_STORAGE];
    ASSERT_EQ(__vkComputeClearVal(resident != 0 ? resident : uint32_t{VK_FORMAT_R8G8B8A8_UNORM},
                                  VK_IMAGE_ASPECT_COLOR_BIT, &v, 0, pair, &mask, nullptr),
              VK_SUCCESS);
    red = pair[0];
    const uint32_t green = 0xFF00FF00u;
    EXPECT_EQ(mismatches(img, 4, 64, 64, 16, 16, 32, 32, reinterpret_cast<const uint8_t *>(&red),
                         reinterpret_cast<const uint8_t *>(&green)),
              0u);
    for (uint64_t k = 0; k < entry.size; ++k)
        ASSERT_EQ(status[k], ts->fillValue & 0xFFu) << "status byte " << k << " left marked";
}

/* The engine's tile-status control word, buffer, surface and fast-clear
 * value registers are render target 0's and the depth target's: work of the
 * engine between two draws of a render pass that loads them, or changes the
 * value a bound target's cleared tiles hold, leaves the targets to be bound
 * again (else the next draw wrote a fast-cleared target as if its tiles held
 * plain samples, or read them as another image's value). */
TEST_F(Resolve, WorkOnSharedTileStatusRegistersBindsTheTargetsAgain) {
    Img cleared = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 64, VK_IMAGE_TILING_OPTIMAL,
                        VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    ASSERT_NE(cleared.image->tileStatus, nullptr);
    Img plain = image(VK_FORMAT_R16_UINT, 64, 16, VK_IMAGE_TILING_OPTIMAL);
    Img plain2 = image(VK_FORMAT_R16_UINT, 64, 16, VK_IMAGE_TILING_OPTIMAL);
    ASSERT_EQ(plain.image->tileStatus, nullptr);
    Buf out = buffer(64 * 64 * 4, 0x77);
    Buf src = buffer(8192, 0x11), dst = buffer(8192, 0x22);
    auto location = [](__vkImage *image, uint32_t w, uint32_t h) {
        __vkTransferLocation l{};
        l.kind = __VK_TRANSFER_IMAGE;
        l.image = image;
        l.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        l.width = w;
        l.height = h;
        l.depth = 1;
        return l;
    };
    struct Case {
        const char *what;
        std::function<VkResult()> work;
    } const cases[] = {
        {"copy from a fast-cleared image",
         [&] {
             const __vkTransferLocation s = location(cleared.image, 64, 64);
             __vkTransferLocation d = s;
             d.kind = __VK_TRANSFER_BUFFER;
             d.image = nullptr;
             d.buffer = __vk_FromHandle<__vkBuffer>(out.handle);
             return varno2_copyImageWithRS(cmd(), &s, &d, 0, VK_FILTER_NEAREST, 1, 0);
         }},
        {"copy between images without tile status",
         [&] {
             const __vkTransferLocation s = location(plain.image, 64, 16);
             const __vkTransferLocation d = location(plain2.image, 64, 16);
             return varno2_copyImageWithRS(cmd(), &s, &d, 0, VK_FILTER_NEAREST, 1, 0);
         }},
        {"linear copy of memory",
         [&] {
             std::vector<uint32_t> words(256, 0);
             uint32_t *cursor = words.data();
             const uint32_t n = varno2_helper_copyMemory(
                 cmd(), &cursor, __vk_FromHandle<__vkBuffer>(src.handle)->memory->gpuAddress,
                 __vk_FromHandle<__vkBuffer>(dst.handle)->memory->gpuAddress, 8192);
             if (n == 0)
                 return VK_ERROR_UNKNOWN;
             varno5_blt::Words w;
             w.v.assign(words.begin(), words.begin() + n);
             return w.commit(cmd());
         }},
        {"fast clear of a whole level",
         [&] {
             VkClearValue v{};
             v.color.float32[1] = 1.0f;
             const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
             const VkRect2D rect = {{0, 0}, {64, 64}};
             return varno2_clearImageWithRS(cmd(), cleared.image, &range, &v, &rect);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kal_gpu_testctl_reset();
        ASSERT_EQ(__vk_ResetCommandBuffer(cb, 0), VK_SUCCESS);
        begin();
        cmd()->pass.renderTargetDirty = 0;
        ASSERT_EQ(c.work(), VK_SUCCESS);
        EXPECT_EQ(cmd()->pass.renderTargetDirty, 1u);
        submit();
        EXPECT_EQ(kal_gpu_testctl_rs_faults(), 0u) << rsFault();
    }
}

TEST_F(Resolve, FailedDecompressionEndsTheTransfer) {
    /* Without features 0x219.7 and 0x215.6 the fill from tile status takes
     * sizes of 16384-byte multiples only: a 64 x 64 R5G6B5 level (8192
     * bytes) cannot be made plain, and a partial clear or a copy into it
     * fails with that error instead of writing over fast-cleared tiles. */
    Img img = image(VK_FORMAT_R5G6B5_UNORM_PACK16, 64, 64, VK_IMAGE_TILING_OPTIMAL,
                    VK_SAMPLE_COUNT_1_BIT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    ASSERT_NE(img.image->tileStatus, nullptr);
    ASSERT_NE(img.image->levels[0].sliceSize % 16384, 0u);
    Img src = image(VK_FORMAT_R5G6B5_UNORM_PACK16, 64, 64, VK_IMAGE_TILING_OPTIMAL);
    qxsCHIP_FEATURE_RECORD row = *dev()->row3d;
    auto *bytes = reinterpret_cast<unsigned char *>(&row);
    icdtest::hwSetFeature(bytes, HW_FEATURE_WIDE_TILES, false);
    icdtest::hwSetFeature(bytes, HW_FEATURE_ATTRIB_ID_REG, false);
    const qxsCHIP_FEATURE_RECORD *own = dev()->row3d;
    dev()->row3d = &row;
    begin();
    VkClearValue v{};
    const __vkClearRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    const VkRect2D rect = {{16, 16}, {16, 8}};
    EXPECT_EQ(varno2_clearImageWithRS(cmd(), img.image, &range, &v, &rect),
              VK_ERROR_FEATURE_NOT_PRESENT);
    __vkTransferLocation from{}, to{};
    from.kind = to.kind = __VK_TRANSFER_IMAGE;
    from.image = src.image;
    to.image = img.image;
    from.aspectMask = to.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    from.width = to.width = 64;
    from.height = to.height = 64;
    from.depth = to.depth = 1;
    EXPECT_EQ(varno2_copyImageWithRS(cmd(), &from, &to, 1, VK_FILTER_NEAREST, 1, 0),
              VK_ERROR_FEATURE_NOT_PRESENT);
    dev()->row3d = own;
    submit();
    EXPECT_EQ(kal_gpu_testctl_rs_operations(), 0u) << "nothing was recorded";
}

} // namespace
