// Every device carries its own chip function table, filled for its own chip
// row: two devices on two rows, created and used at once from two threads,
// each record words of their own row. And the sampler and view slots are
// filled per device and are the ones the core calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "icd_test_util.h"
#include "vk_buffer.h"
#include "vk_device_fixture.h"
#include "vk_image.h"
#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "qx_chip_feature.h"
#include "varno5_blt.h"
#include "varno5_cmdbuf.h"
#include "varno5_draw.h"
#include "varno5_pipeline.h"
#include "varno5_view.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_device.h"
#include "vk_dispatch_gen.h"
#include "vk_handle.h"
#include "vk_render_pass.h"
#include "vk_pipeline.h"
#include "vk_sampler.h"
#include "vk_view.h"

namespace {

using namespace icdtest;

/* The stand-in's default chip (BLT engine) and a chip without it, whose
 * transfers run on the resolve engine (slots 5 to 9 differ). */
constexpr int kRowBlt = 13;
constexpr int kRowResolve = 7;
// The value summarise looks for in HW_BLT_COMMAND; a write of another value to that register is
// not counted as a clear.
constexpr uint32_t kBltClear = 1;
constexpr uint32_t kRsGo = 0xBADABEEB;
// The reserve in 32-bit words: 32 / 4 = 8, so a command decoded at offset 0 has its header in
// words[8].
constexpr uint32_t kStartReserveWords = 32 / 4;

// The row is a plain index with no range check, so callers must pass a row the table really has.
const qxsCHIP_FEATURE_RECORD *tableRow(int r) {
    return &qxChipFeatureTable()[r];
}
// Reads the flag from the row itself, so the expectations follow the feature table instead of
// repeating its contents.
bool bltEngine(int r) {
    return qxChipFlag(tableRow(r), QX_CHIP_BIT_W(6, 31)) != 0;
}
// Decides which draw opcode the test expects: with the bit set it is HW_CMD_DRAW_INSTANCED, even
// though the draw has one instance; without it, HW_CMD_DRAW.
bool directDraws(int r) {
    return qxChipFlag(tableRow(r), QX_CHIP_BIT_W(11, 12)) != 0;
}

/* What one device records: a clear of an image, then a draw of vertexCount
 * vertices with a pipeline made by hand (only the fields draw validation
 * reads), submitted and waited for. */
struct Rig {
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    // Doubles as the mark by which the test finds this device's commit, so two rigs must not share
    // a value.
    uint32_t vertexCount = 0;
    // One allocator per rig, because its counter is not atomic and the two rigs run on different
    // threads.
    CountingAllocator alloc;
    VkDevice device = VK_NULL_HANDLE;
    // Starts as an error, so a rig whose run never finished cannot pass for a success.
    VkResult result = VK_ERROR_UNKNOWN;

    // Leaves the device alive on return: the test still reads its chip table and later destroys
    // it. A failed creation keeps its own code in result and records nothing.
    void run() {
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        if ((result = __vk_CreateDevice(physical, &ci, &alloc.callbacks, &device)) != VK_SUCCESS)
            return;
        result = record();
    }

    // Each step runs only while r is still VK_SUCCESS, so the first failure is the one returned.
    // The handles start as null, and destroying a null handle does nothing in Vulkan, so the one
    // clean-up path at the end serves a partial set-up too.
    VkResult record() {
        VkCommandPool pool = VK_NULL_HANDLE;
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        VkResult r = __vk_CreateCommandPool(device, &pci, nullptr, &pool);
        if (r != VK_SUCCESS)
            return r;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = VK_FORMAT_R8G8B8A8_UNORM;
        ici.extent = {64, 64, 1};
        ici.mipLevels = 1;
        ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        ici.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        if ((r = __vk_AllocateCommandBuffers(device, &ai, &cb)) == VK_SUCCESS)
            r = __vk_CreateImage(device, &ici, nullptr, &image);
        if (r == VK_SUCCESS) {
            VkMemoryRequirements req{};
            __vk_GetImageMemoryRequirements(device, image, &req);
            VkMemoryAllocateInfo mai{};
            mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            mai.allocationSize = req.size;
            r = __vk_AllocateMemory(device, &mai, nullptr, &memory);
        }
        if (r == VK_SUCCESS)
            r = __vk_BindImageMemory(device, image, memory, 0);
        if (r == VK_SUCCESS)
            r = recordAndSubmit(cb, image);
        // The image goes before the memory bound to it, and destroying the pool frees the command
        // buffer allocated from it. On the successful path recordAndSubmit has already waited for
        // the fence, so the GPU no longer uses them.
        __vk_DestroyImage(device, image, nullptr);
        __vk_FreeMemory(device, memory, nullptr);
        __vk_DestroyCommandPool(device, pool, nullptr);
        return r;
    }

    // The pipeline, framebuffer and render pass are locals, not objects made through the API. The
    // command buffer refers to them while recording, so recording and submission stay inside this
    // one function.
    VkResult recordAndSubmit(VkCommandBuffer cb, VkImage image) {
        __vkPipeline pipeline{};
        std::unique_ptr<varno5_pipeline> chipPipeline{new varno5_pipeline{}};
        // The chip part keeps only a pointer to these words, so the array has to live until the
        // draw has been recorded.
        const uint32_t baked[4] = {0x08010800, 0x1234, 0x08010801, 0x5678};
        varno5_pipelineDraw &chipPart = chipPipeline->draw;
        pipeline.kind = __VK_PIPELINE_KIND_GRAPHICS;
        pipeline.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // Viewport and scissor are declared dynamic, so both have to be set on the command buffer
        // before the draw.
        pipeline.dynamicStateMask = __VK_DYNAMIC_VIEWPORT | __VK_DYNAMIC_SCISSOR;
        chipPart.stateWords = baked;
        chipPart.stateWordCount = 4;
        chipPart.ready = VARNO5_DRAW_READY;
        pipeline.chipPipeline = chipPipeline.get();
        __vkFramebuffer framebuffer{};
        framebuffer.width = 64;
        framebuffer.height = 64;
        __vkRenderPass renderPass{};

        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        VkResult r = __vk_BeginCommandBuffer(cb, &bi);
        if (r != VK_SUCCESS)
            return r;
        // The clear is recorded before the pass pointers are set, because Vulkan allows
        // vkCmdClearColorImage only outside a render pass.
        const VkClearColorValue colour{{0.25f, 0.5f, 0.75f, 1.0f}};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        __vk_CmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
        __vk_CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                             reinterpret_cast<VkPipeline>(&pipeline));
        const VkViewport vp{0, 0, 64, 64, 0, 1};
        const VkRect2D sc{{0, 0}, {64, 64}};
        __vk_CmdSetViewport(cb, 0, 1, &vp);
        __vk_CmdSetScissor(cb, 0, 1, &sc);
        __vkCommandBuffer *c = __vk_FromHandle<__vkCommandBuffer>(cb);
        // Puts the command buffer inside a pass by hand, with no begin command, so that the draw
        // finds a render pass and a 64 x 64 framebuffer.
        c->pass.renderPass = &renderPass;
        c->pass.framebuffer = &framebuffer;
        __vk_CmdDraw(cb, vertexCount, 1, 0, 0);
        // The pointers are taken back before the end call: a command buffer must not end inside a
        // render pass, and they point at locals.
        c->pass.renderPass = nullptr;
        c->pass.framebuffer = nullptr;
        if ((r = __vk_EndCommandBuffer(cb)) != VK_SUCCESS)
            return r;
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        if ((r = __vk_CreateFence(device, &fci, nullptr, &fence)) != VK_SUCCESS)
            return r;
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        VkQueue queue = VK_NULL_HANDLE;
        __vk_GetDeviceQueue(device, 0, 0, &queue);
        r = __vk_QueueSubmit(queue, 1, &si, fence);
        // 5000000000 ns is 5 seconds. A wait that runs out returns VK_TIMEOUT, which is not
        // VK_SUCCESS and so shows up as a failed rig instead of a hang.
        if (r == VK_SUCCESS)
            r = __vk_WaitForFences(device, 1, &fence, VK_TRUE, 5000000000ull);
        __vk_DestroyFence(device, fence, nullptr);
        return r;
    }
};

/* What a commit carried: its draws (opcode and vertex count), BLT clears
 * started and resolve-engine kicks. */
struct CommitSummary {
    std::vector<std::pair<uint32_t, uint32_t>> draws;
    int bltClears = 0;
    int rsKicks = 0;
};

// Works in two passes: the decoder gives the list of commands, then the raw words of the same
// commit give the register values, which the list does not carry. The offsets of the two differ by
// the start reserve, which is added before each lookup.
CommitSummary summarise(size_t commit) {
    CommitSummary s;
    std::vector<kal_cmd> cmds(8192);
    size_t n = 0;
    EXPECT_EQ(kal_gpu_testctl_decode_commit(commit, 0, cmds.data(), cmds.size(), &n, nullptr),
              KAL_CMDSTREAM_OK);
    /* The decoded offsets count from the end of the queue's start reserve
     * (32 bytes); the record's words start before it. */
    std::vector<uint32_t> words(4096);
    // The first read is there for the commit's length; the vector is then resized to fit and
    // filled again. A negative result counts as 0, and the extra word keeps the vector from being
    // empty.
    const int64_t total = kal_gpu_testctl_commit_words(commit, 0, words.data(), words.size());
    EXPECT_GT(total, 0);
    words.resize(static_cast<size_t>(std::max<int64_t>(total, 0)) + 1);
    kal_gpu_testctl_commit_words(commit, 0, words.data(), words.size());
    for (size_t i = 0; i < n; ++i) {
        kal_cmd k = cmds[i];
        k.offset += kStartReserveWords;
        // Checks that the shifted offset really lands on the command: the top 5 bits of its header
        // word must be the decoded opcode. The range check covers the header and its values; a
        // header at 8 with count 2 reads up to words[10], so the size must be at least 11.
        if (k.offset + k.count >= words.size() || words[k.offset] >> 27 != k.opcode) {
            ADD_FAILURE() << "command " << i << " of commit " << commit << " not found";
            break;
        }
        // The low 24 bits of arg are taken as the vertex count for both draw opcodes.
        if (k.opcode == HW_CMD_DRAW || k.opcode == HW_CMD_DRAW_INSTANCED)
            s.draws.emplace_back(k.opcode, k.arg & 0xFFFFFFu);
        if (k.opcode != HW_CMD_LOAD_STATE)
            continue;
        // One load-state command writes count registers in a row, starting at reg, with the values
        // right after the header. With the header at words[8], register reg takes words[9] and reg
        // + 1 takes words[10].
        for (uint32_t r = 0; r < k.count; ++r) {
            const uint32_t value = words[k.offset + 1 + r];
            if (k.reg + r == HW_BLT_COMMAND && value == kBltClear)
                ++s.bltClears;
            if (k.reg + r == HW_RS_KICK && value == kRsGo)
                ++s.rsKicks;
        }
    }
    return s;
}

class DeviceChipTable : public StandInTest {};

TEST_F(DeviceChipTable, TwoDevicesOnTwoRowsFromTwoThreadsRecordTheirOwnWords) {
    // The premise of the test: if both rows used the same engine, mixed-up tables would leave no
    // trace in the recorded words.
    ASSERT_TRUE(bltEngine(kRowBlt));
    ASSERT_FALSE(bltEngine(kRowResolve));
    /* One instance per chip: the stand-in answers with the row set when the
     * physical device is set up. */
    const int rows[2] = {kRowBlt, kRowResolve};
    VkInstance instances[2] = {};
    Rig rigs[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(rows[i], 1), 0);
        instances[i] = createInstance();
        uint32_t n = 1;
        // VK_INCOMPLETE is positive and errors are negative, so the comparison accepts a list cut
        // to one device but no failure.
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instances[i], &n, &rigs[i].physical), VK_SUCCESS);
        ASSERT_NE(rigs[i].physical, nullptr) << "row " << rows[i] << " count " << n;
        // Gives 3 for the first rig and 6 for the second: different marks, and whole triangles in
        // both cases.
        rigs[i].vertexCount = 3u * static_cast<uint32_t>(i + 1);
    }
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    for (Rig &rig : rigs)
        threads.emplace_back([&go, &rig] {
            // Holds each thread until both exist, so that the two device creations overlap as
            // closely as possible.
            while (go.load() == 0) {
            }
            rig.run();
        });
    go = 1;
    // The rigs' fields are not atomic; only after the join may this thread read what run wrote.
    for (std::thread &t : threads)
        t.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i]);
        EXPECT_EQ(rigs[i].result, VK_SUCCESS);
        ASSERT_NE(rigs[i].device, VK_NULL_HANDLE);
        const __vkDevice *dev = __vk_FromHandle<__vkDevice>(rigs[i].device);
        EXPECT_EQ(dev->chipTable, &dev->chipFuncs) << "the device's own table";
        /* The commit that carries this device's draw carries its own chip's
         * clear and draw words. */
        int found = 0;
        // Both devices' commits land in one list in an order that depends on the threads, so the
        // whole list is searched for each device.
        for (size_t c = 0; c < kal_gpu_testctl_commit_count(); ++c) {
            const CommitSummary s = summarise(c);
            bool mine = false;
            for (const auto &d : s.draws)
                mine = mine || d.second == rigs[i].vertexCount;
            if (!mine)
                continue;
            ++found;
            ASSERT_EQ(s.draws.size(), 1u);
            EXPECT_EQ(s.draws[0].first, directDraws(rows[i]) ? uint32_t{HW_CMD_DRAW_INSTANCED}
                                                             : uint32_t{HW_CMD_DRAW});
            // The device's own engine must have cleared at least once and the other engine not at
            // all; a table filled for the other row would fail both checks.
            EXPECT_GE(bltEngine(rows[i]) ? s.bltClears : s.rsKicks, 1);
            EXPECT_EQ(bltEngine(rows[i]) ? s.rsKicks : s.bltClears, 0);
        }
        EXPECT_EQ(found, 1);
    }
    for (int i = 0; i < 2; ++i) {
        __vk_DestroyDevice(rigs[i].device, nullptr);
        __vk_DestroyInstance(instances[i], nullptr);
        EXPECT_EQ(rigs[i].alloc.live, 0);
    }
    /* Device creation left the chip layer's generic entries alone. */
    EXPECT_EQ(__vkChipTable.clearImage, varno5_clearImage);
    EXPECT_EQ(__vkChipTable.drawIndexed, varno5_drawIndexed);
}

/* Slots 21 to 25 counted per device: each wrapper counts and then calls the
 * chip layer's entry. */
int gCalls[26];
// Passes on the chip layer's result, so the sampler is really built and makeObjects can still
// check its chip data.
VkResult countSampler(__vkDevice *d, __vkSampler *s) {
    ++gCalls[21];
    return varno5_createSampler(d, s);
}
VkResult countImageView(__vkDevice *d, __vkImageView *v) {
    ++gCalls[22];
    return varno5_createImageView(d, v);
}
VkResult countDestroyImageView(__vkDevice *d, __vkImageView *v) {
    ++gCalls[23];
    return varno5_destroyImageView(d, v);
}
VkResult countBufferView(__vkDevice *d, __vkBufferView *v) {
    ++gCalls[24];
    return varno5_createBufferView(d, v);
}
VkResult countDestroyBufferView(__vkDevice *d, __vkBufferView *v) {
    ++gCalls[25];
    return varno5_destroyBufferView(d, v);
}

class ViewSlots : public DeviceTest {
  protected:
    /* A sampler, an image view and a buffer view made and destroyed on
     * device d. */
    void makeObjects(VkDevice d) {
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        sci.maxLod = 1.0f;
        VkSampler sampler = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateSampler(d, &sci, nullptr, &sampler), VK_SUCCESS);
        // Chip data on the object shows that the create slot ran and did its work, whichever
        // function is in the slot.
        EXPECT_NE(__vk_FromHandle<__vkSampler>(sampler)->chipData, nullptr);
        __vk_DestroySampler(d, sampler, nullptr);

        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.imageType = VK_IMAGE_TYPE_2D;
        ici.format = VK_FORMAT_R8G8B8A8_UNORM;
        ici.extent = {16, 16, 1};
        ici.mipLevels = 1;
        ici.arrayLayers = 1;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
        VkImage image = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateImage(d, &ici, nullptr, &image), VK_SUCCESS);
        VkMemoryRequirements req{};
        __vk_GetImageMemoryRequirements(d, image, &req);
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = req.size;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_AllocateMemory(d, &mai, nullptr, &memory), VK_SUCCESS);
        ASSERT_EQ(__vk_BindImageMemory(d, image, memory, 0), VK_SUCCESS);
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = image;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        // The view uses the image's own format, so the image needs no mutable-format flag.
        vci.format = ici.format;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateImageView(d, &vci, nullptr, &view), VK_SUCCESS);
        EXPECT_NE(__vk_FromHandle<__vkImageView>(view)->chipPart, nullptr);
        // Taken down in reverse: the view before its image, and the image before the memory it is
        // bound to.
        __vk_DestroyImageView(d, view, nullptr);
        __vk_DestroyImage(d, image, nullptr);
        __vk_FreeMemory(d, memory, nullptr);

        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = 256;
        bci.usage = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        VkBuffer buffer = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateBuffer(d, &bci, nullptr, &buffer), VK_SUCCESS);
        // Reuses the allocate info with a fixed size; the 256-byte buffer at offset 0 fits well
        // inside 4096.
        mai.allocationSize = 4096;
        ASSERT_EQ(__vk_AllocateMemory(d, &mai, nullptr, &memory), VK_SUCCESS);
        ASSERT_EQ(__vk_BindBufferMemory(d, buffer, memory, 0), VK_SUCCESS);
        VkBufferViewCreateInfo bvci{};
        bvci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        bvci.buffer = buffer;
        bvci.format = VK_FORMAT_R8G8B8A8_UNORM;
        // The whole buffer at 4 bytes a texel: 256 / 4 = 64 texels.
        bvci.range = VK_WHOLE_SIZE;
        VkBufferView bufferView = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateBufferView(d, &bvci, nullptr, &bufferView), VK_SUCCESS);
        EXPECT_NE(__vk_FromHandle<__vkBufferView>(bufferView)->chipPart, nullptr);
        __vk_DestroyBufferView(d, bufferView, nullptr);
        __vk_DestroyBuffer(d, buffer, nullptr);
        __vk_FreeMemory(d, memory, nullptr);
    }
};

// First checks the slots as creation filled them, then swaps the wrappers into one device's table
// and makes the same objects on both devices. Only the device whose table was changed may count
// calls.
TEST_F(ViewSlots, FilledPerDeviceAndCalledThroughTheDevicesTable) {
    const __vkChipFuncTable *t = dev()->chipTable;
    EXPECT_EQ(t->createSampler, varno5_createSampler);
    EXPECT_EQ(t->createImageView, varno5_createImageView);
    EXPECT_EQ(t->destroyImageView, varno5_destroyImageView);
    EXPECT_EQ(t->createBufferView, varno5_createBufferView);
    EXPECT_EQ(t->destroyBufferView, varno5_destroyBufferView);

    CountingAllocator otherAlloc;
    VkDevice other = VK_NULL_HANDLE;
    // This device takes its own allocator so that its leaks can be checked apart from the
    // fixture's.
    ASSERT_EQ(createDevice(&other, &otherAlloc), VK_SUCCESS);
    __vkDevice *o = __vk_FromHandle<__vkDevice>(other);
    ASSERT_NE(o->chipTable, dev()->chipTable) << "each device has a table of its own";

    dev()->chipTable->createSampler = countSampler;
    dev()->chipTable->createImageView = countImageView;
    dev()->chipTable->destroyImageView = countDestroyImageView;
    dev()->chipTable->createBufferView = countBufferView;
    dev()->chipTable->destroyBufferView = countDestroyBufferView;
    // The other device has to go first: the counters are shared by both, so zeros could no longer
    // be expected once the wrapped device had made its objects.
    makeObjects(other);
    for (int s = 21; s <= 25; ++s)
        EXPECT_EQ(gCalls[s], 0) << "slot " << s << ": the other device's table is untouched";
    EXPECT_EQ(o->chipTable->createSampler, varno5_createSampler);
    makeObjects(device);
    for (int s = 21; s <= 25; ++s)
        EXPECT_EQ(gCalls[s], 1) << "slot " << s;
    // Destroyed here because the fixture's TearDown destroys only its own device and then expects
    // no live memory or contexts.
    __vk_DestroyDevice(other, nullptr);
    EXPECT_EQ(otherAlloc.live, 0);
}

} // namespace
