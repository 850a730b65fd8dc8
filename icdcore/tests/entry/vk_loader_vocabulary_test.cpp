// Every chip operation's words, read back from the simulated GPU's commit
// log and decoded in the test through the hardware vocabulary's decode table
// (hw_stream.h), on every kind of chip row that runs Vulkan (the row is the
// program's parameter): clears, copies, blits, draws, dispatches, barriers
// and queries, recorded through the loader under the validation layer. Each
// commit must decode whole, every register it loads must be one the
// vocabulary names with a value its fields allow, and the operation's own
// work (an engine start, a draw, a dispatch, a flush, a query write) must
// be among the words, so that a case cannot pass on an empty stream.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../glsl_spirv.h"
#include "../hw_stream.h"
#include "gpu_hw.h"
#include "kal_gpu_testctl.h"
#include "loader_triangle_pipeline.h"
#include "loader_validation_fixture.h"

namespace {

using icdtest::HwStream;

/* The words the driver wrote in commit i (its first record without the
 * kernel's reserves), or an empty vector with *why set. */
std::vector<uint32_t> driverWords(size_t commit, size_t request, std::string *why) {
    // Any length other than the full request size counts as not kept, so the record below is never
    // taken from a partly filled buffer.
    unsigned char bytes[HW_REQ_COMMIT_IN_SIZE] = {};
    if (kal_gpu_testctl_request_bytes(request, bytes, sizeof bytes) !=
        static_cast<int64_t>(sizeof bytes)) {
        *why = "commit request " + std::to_string(request) + " not kept";
        return {};
    }
    // Copied out with memcpy because a byte array guarantees neither the alignment nor the type
    // that reading the struct in place would need.
    hw_rec_commit_record rec;
    std::memcpy(&rec, bytes + HW_REQ_COMMIT_RECORD_OFFSET, sizeof rec);
    // This call passes no buffer and only asks for the number of words; the second call fills the
    // vector. A zero or negative answer leaves the vector empty.
    const int64_t n = kal_gpu_testctl_commit_words(commit, 0, nullptr, 0);
    std::vector<uint32_t> words(n > 0 ? static_cast<size_t>(n) : 0);
    kal_gpu_testctl_commit_words(commit, 0, words.data(), words.size());
    // The reserves are in bytes, the log in 32-bit words. With start_reserve 16, end_reserve 8 and
    // a commit of 20 words, skip is 4 and tail is 2, so words 4 to 17 are returned.
    const size_t skip = rec.start_reserve / 4, tail = rec.end_reserve / 4;
    // Without this check the two iterators below could cross or leave the vector. Reserves that
    // fill the commit exactly pass and give an empty result.
    if (skip + tail > words.size()) {
        *why = "reserves larger than commit " + std::to_string(commit);
        return {};
    }
    return std::vector<uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(skip),
                                 words.end() - static_cast<std::ptrdiff_t>(tail));
}

/* The device-control log's indices of the commits made, in order. */
std::vector<size_t> commitRequests() {
    // Other requests share the log, so the returned indices may have gaps. Only commits whose call
    // status is 0 are listed, which lets run() pair them one to one with the commit log.
    std::vector<size_t> out;
    for (size_t i = 0; i < kal_gpu_testctl_request_count(); ++i) {
        kal_gpu_request r{};
        if (kal_gpu_testctl_request(i, &r) == 0 && r.command == HW_REQ_COMMIT_CODE &&
            r.callStatus == 0)
            out.push_back(i);
    }
    return out;
}

/* How the words of an operation show that it was done. */
struct Loads {
    // Every register load of all the commits of one run(), in commit order; opcodes below holds
    // the commands of the same commits.
    std::vector<icdtest::HwLoad> loads;
    std::vector<uint32_t> opcodes;
    // Counts loads of the register whatever the value, for registers where the load itself is the
    // evidence.
    size_t count(uint32_t reg) const {
        size_t n = 0;
        for (const auto &l : loads)
            n += l.reg == reg ? 1 : 0;
        return n;
    }
    // Counts only loads of one given value, for registers such as HW_RS_KICK where the test looks
    // for a particular value.
    size_t count(uint32_t reg, uint32_t value) const {
        size_t n = 0;
        for (const auto &l : loads)
            n += l.reg == reg && l.value == value ? 1 : 0;
        return n;
    }
    size_t commands(uint32_t opcode) const {
        size_t n = 0;
        for (uint32_t o : opcodes)
            n += o == opcode ? 1 : 0;
        return n;
    }
    /* Transfer engines started: a BLT command, a resolve or a compute
     * program launched. */
    size_t engineStarts() const {
        // A BLT command counts with any value, the other two only with their GO value. The sum
        // lets a test ask that a transfer was started without fixing which engine the driver
        // chose.
        return count(HW_BLT_COMMAND) + count(HW_RS_KICK, HW_RS_KICK_GO) +
               count(HW_SH_LAUNCH, HW_SH_LAUNCH_GO);
    }
    size_t draws() const {
        // Counts commands, not instances or vertices: a draw of two instances made with one
        // command adds one.
        return commands(HW_CMD_DRAW) + commands(HW_CMD_DRAW_INSTANCED) +
               commands(HW_CMD_DRAW_INDIRECT);
    }
};

// Tests create their objects through the helpers, which queue the matching destroy calls in
// cleanups, then pass a recording function to run() and check the Loads it returns.
class LoaderVocabulary : public loadertest::ValidatedDevice {
  protected:
    // Null until the first begin(), which creates it; every command buffer of the test comes from
    // it.
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // Destroy calls in order of creation; TearDown() runs them backwards.
    std::vector<std::function<void()>> cleanups;

    // The loader reads these variables itself, so they must be set before the instance is created.
    // The first selects this driver's manifest, the second keeps out implicit layers installed on
    // the machine; the final 1 replaces inherited values.
    void configure() override {
        setenv("VK_DRIVER_FILES", ICDCORE_MANIFEST, 1);
        setenv("VK_LOADER_LAYERS_DISABLE", "~implicit~", 1);
    }
    void TearDown() override {
        // The device is null when set-up failed; then there is nothing to wait for or destroy.
        if (device != VK_NULL_HANDLE) {
            dev<PFN_vkDeviceWaitIdle>("vkDeviceWaitIdle")(device);
            // Backwards because a buffer or image queues the release of its memory before its own
            // destruction: reversed, the object goes first and the memory after it.
            for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
                (*it)();
            // Destroying the pool also frees every command buffer begin() allocated; none is freed
            // singly.
            if (pool != VK_NULL_HANDLE)
                dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, pool, nullptr);
        }
        // Last, since the calls above still need the device.
        ValidatedDevice::TearDown();
    }

    // Returns the first memory type that bits allows and that has every property in want. With
    // bits 0b110 and want 0, type 0 is refused because its bit is clear, and type 1 is returned.
    uint32_t memoryType(uint32_t bits, VkMemoryPropertyFlags want) {
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        // Room for a single handle, so the first physical device the loader reports is the one
        // asked.
        uint32_t n = 1;
        get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &pd);
        VkPhysicalDeviceMemoryProperties mp{};
        get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(pd,
                                                                                            &mp);
        for (uint32_t i = 0; i < mp.memoryTypeCount; ++i)
            if ((bits & (1u << i)) != 0 && (mp.memoryTypes[i].propertyFlags & want) == want)
                return i;
        // Marks the test as failed but still returns an index, so the caller carries on.
        ADD_FAILURE() << "no memory type";
        return 0;
    }
    // Allocates memory that fits req and queues its release. The binding is left to the caller,
    // which passes the returned handle to the bind call for a buffer or an image.
    VkDeviceMemory bind(const VkMemoryRequirements &req) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        // No property is asked for, so the first type the resource allows is taken, host-visible
        // or not.
        ai.memoryTypeIndex = memoryType(req.memoryTypeBits, 0);
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &m),
                  VK_SUCCESS);
        cleanups.push_back(
            [this, m] { dev<PFN_vkFreeMemory>("vkFreeMemory")(device, m, nullptr); });
        return m;
    }
    VkBuffer buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
        VkBufferCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        ci.size = size;
        ci.usage = usage;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &ci, nullptr, &b), VK_SUCCESS);
        VkMemoryRequirements req{};
        dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
        // bind(req) queues the memory's release here, before the buffer's destruction is queued
        // below. TearDown() depends on that order.
        EXPECT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, bind(req), 0),
                  VK_SUCCESS);
        cleanups.push_back(
            [this, b] { dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, b, nullptr); });
        return b;
    }
    /* A 2D RGBA8 transfer image, in the general layout. */
    VkImage image(uint32_t width, uint32_t height, VkImageTiling tiling) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = VK_FORMAT_R8G8B8A8_UNORM;
        ci.extent = {width, height, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = tiling;
        // Source and destination both, so one helper serves the clears, copies and blits.
        ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VkImage im = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ci, nullptr, &im), VK_SUCCESS);
        VkMemoryRequirements req{};
        dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, im, &req);
        EXPECT_EQ(dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, im, bind(req), 0),
                  VK_SUCCESS);
        cleanups.push_back(
            [this, im] { dev<PFN_vkDestroyImage>("vkDestroyImage")(device, im, nullptr); });
        // This submits work of its own, so images must be made before run() is called: commits
        // made inside its recording function would be counted as the operation's.
        toGeneral(im);
        return im;
    }
    /* Moves a new image to the general layout in a submission of its own. */
    void toGeneral(VkImage im) {
        VkCommandBuffer one = begin();
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        // An undefined old layout lets the contents be discarded, which suits only an image that
        // holds nothing yet. srcAccessMask stays 0 because there is no earlier write to make
        // available.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = im;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        dev<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            one, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
            0, nullptr, 1, &b);
        submitAndWait(one);
    }
    VkCommandBuffer begin() {
        // The pool is made on first use. Its queue family index stays 0, the family
        // submitAndWait() takes its queue from.
        if (pool == VK_NULL_HANDLE) {
            VkCommandPoolCreateInfo pci{};
            pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
            EXPECT_EQ(
                dev<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &pci, nullptr, &pool),
                VK_SUCCESS);
        }
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        ai.commandBufferCount = 1;
        VkCommandBuffer c = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &ai, &c),
                  VK_SUCCESS);
        VkCommandBufferBeginInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        EXPECT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(c, &bi), VK_SUCCESS);
        return c;
    }
    // Ends the command buffer and blocks until the queue is idle, so the logs can be read on
    // return. A failed ASSERT leaves only this function; the caller goes on.
    void submitAndWait(VkCommandBuffer c) {
        ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(c), VK_SUCCESS);
        VkQueue queue = VK_NULL_HANDLE;
        dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &c;
        ASSERT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, VK_NULL_HANDLE),
                  VK_SUCCESS);
        ASSERT_EQ(dev<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue), VK_SUCCESS);
    }
    VkShaderModule module(const char *glsl, const char *stage) {
        const std::vector<uint32_t> spirv = icdtest::glslToSpirv(glsl, stage);
        // An empty result means the GLSL could not be turned into SPIR-V.
        EXPECT_FALSE(spirv.empty()) << "glslangValidator is needed";
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // codeSize is in bytes, while the vector counts 32-bit words.
        ci.codeSize = spirv.size() * 4;
        ci.pCode = spirv.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, &m),
                  VK_SUCCESS);
        cleanups.push_back([this, m] {
            dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, m, nullptr);
        });
        return m;
    }

    /* Records the operation into a command buffer of its own, submits it,
     * waits, and decodes every commit it made: each must decode whole and
     * stay inside the vocabulary. Returns what those commits loaded. */
    Loads run(const std::function<void(VkCommandBuffer)> &record) {
        Loads out;
        // Both logs keep growing through a test, with the layout changes of image() for instance,
        // so only entries beyond these two marks belong to the operation.
        const size_t before = kal_gpu_testctl_commit_count();
        const size_t requestsBefore = commitRequests().size();
        VkCommandBuffer c = begin();
        record(c);
        submitAndWait(c);
        const size_t after = kal_gpu_testctl_commit_count();
        const std::vector<size_t> requests = commitRequests();
        // With no new commit the loop below would not run and nothing would be decoded.
        EXPECT_GT(after, before) << "the operation reached the GPU";
        EXPECT_EQ(kal_gpu_testctl_requests_dropped(), 0u);
        // The pairing below is by position, so both logs must have grown equally. With before 3,
        // requestsBefore 2 and after 5, commits 3 and 4 take requests[2] and requests[3]; a
        // shorter list would be read past its end.
        if (requests.size() - requestsBefore != after - before) {
            ADD_FAILURE() << "commit requests and commits disagree";
            return out;
        }
        for (size_t i = before; i < after; ++i) {
            std::string why;
            const std::vector<uint32_t> words =
                driverWords(i, requests[requestsBefore + (i - before)], &why);
            EXPECT_TRUE(why.empty()) << why;
            const HwStream s = icdtest::hwDecode(words);
            EXPECT_EQ(s.error, "") << "commit " << i;
            // Comparing with an empty list, rather than testing for emptiness, makes a failure
            // print the offending entries.
            EXPECT_EQ(s.outsideVocabulary(), std::vector<std::string>{}) << "commit " << i;
            // Results are joined across commits, so an operation that the driver spreads over
            // several is still counted as one whole.
            out.loads.insert(out.loads.end(), s.loads.begin(), s.loads.end());
            for (const icdtest::HwCommand &cmd : s.commands)
                out.opcodes.push_back(cmd.desc->opcode);
        }
        return out;
    }
};

// Mip level 0 and layer 0 only, which is all that image() creates. kLayer below names the same
// part for copies and blits.
const VkImageSubresourceRange kColor = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
const VkImageSubresourceLayers kLayer = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};

// Clears one image of each tiling in a run of its own, then fills a buffer twice in a single run.
TEST_F(LoaderVocabulary, ClearsOfLinearAndTiledImagesAndFills) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    for (VkImageTiling tiling : {VK_IMAGE_TILING_LINEAR, VK_IMAGE_TILING_OPTIMAL}) {
        SCOPED_TRACE(tiling);
        VkImage im = image(64, 32, tiling);
        const Loads l = run([&](VkCommandBuffer c) {
            const VkClearColorValue color{{0.25f, 0.5f, 0.75f, 1.0f}};
            dev<PFN_vkCmdClearColorImage>("vkCmdClearColorImage")(c, im, VK_IMAGE_LAYOUT_GENERAL,
                                                                  &color, 1, &kColor);
        });
        EXPECT_GE(l.engineStarts(), 1u);
    }
    // 12800 bytes: three blocks of 4096 and a tail of 512, so the whole-size fill is not a round
    // number of blocks. It is a multiple of 4, as filling to the end needs.
    VkBuffer b = buffer(3 * 4096 + 512, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    const Loads l = run([&](VkCommandBuffer c) {
        dev<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(c, b, 0, VK_WHOLE_SIZE, 0xC0FFEE00u);
        // A partial fill at an offset: bytes 256 to 1279.
        dev<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(c, b, 256, 1024, 7u);
    });
    // A lower bound of one start per fill, which leaves the driver free to split a fill.
    EXPECT_GE(l.engineStarts(), 2u);
}

TEST_F(LoaderVocabulary, BufferAndImageCopies) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const VkBufferUsageFlags both =
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // 8192 bytes each, exactly one 64 x 32 image at 4 bytes a pixel.
    VkBuffer a = buffer(64 * 32 * 4, both), b = buffer(64 * 32 * 4, both);
    VkImage tiled = image(64, 32, VK_IMAGE_TILING_OPTIMAL);
    VkImage linear = image(64, 32, VK_IMAGE_TILING_LINEAR);
    const Loads l = run([&](VkCommandBuffer c) {
        // Source and destination offsets differ, 0 and 64; the copy ends at byte 4160 of b, inside
        // its 8192.
        const VkBufferCopy region{0, 64, 4096};
        dev<PFN_vkCmdCopyBuffer>("vkCmdCopyBuffer")(c, a, b, 1, &region);
        VkImageCopy ic{};
        ic.srcSubresource = ic.dstSubresource = kLayer;
        ic.extent = {64, 32, 1};
        dev<PFN_vkCmdCopyImage>("vkCmdCopyImage")(c, tiled, VK_IMAGE_LAYOUT_GENERAL, linear,
                                                  VK_IMAGE_LAYOUT_GENERAL, 1, &ic);
        // bufferRowLength and bufferImageHeight stay 0, meaning tightly packed rows: 64 x 4 = 256
        // bytes each, 32 of them. The same region serves both directions.
        VkBufferImageCopy bic{};
        bic.imageSubresource = kLayer;
        bic.imageExtent = {64, 32, 1};
        dev<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(c, a, tiled,
                                                                  VK_IMAGE_LAYOUT_GENERAL, 1, &bic);
        dev<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(c, tiled, VK_IMAGE_LAYOUT_GENERAL,
                                                                  b, 1, &bic);
        // The other thirteen words are zero; 64 bytes are written at offset 128.
        const uint32_t data[16] = {1, 2, 3};
        dev<PFN_vkCmdUpdateBuffer>("vkCmdUpdateBuffer")(c, b, 128, sizeof data, data);
    });
    // Five commands are recorded but four starts suffice, one per copy, which leaves room for the
    // small update to be done without an engine.
    EXPECT_GE(l.engineStarts(), 4u);
}

TEST_F(LoaderVocabulary, ScaledAndMirroredBlits) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    VkImage src = image(64, 32, VK_IMAGE_TILING_OPTIMAL);
    // 64 x 32 onto 32 x 64 halves the width and doubles the height, so each blit shrinks along one
    // axis and enlarges along the other.
    VkImage dst = image(32, 64, VK_IMAGE_TILING_OPTIMAL);
    const Loads l = run([&](VkCommandBuffer c) {
        for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
            VkImageBlit region{};
            region.srcSubresource = region.dstSubresource = kLayer;
            region.srcOffsets[1] = {64, 32, 1};
            // Destination x runs from 32 down to 0. The centre of column 0, at 0.5, therefore
            // reads source x (0.5 - 32) * 64 / (0 - 32) = 63, close to the right edge.
            region.dstOffsets[0] = {32, 0, 0}; /* mirrored in x */
            region.dstOffsets[1] = {0, 64, 1};
            dev<PFN_vkCmdBlitImage>("vkCmdBlitImage")(c, src, VK_IMAGE_LAYOUT_GENERAL, dst,
                                                      VK_IMAGE_LAYOUT_GENERAL, 1, &region, filter);
        }
    });
    // One start at least for each of the two filters.
    EXPECT_GE(l.engineStarts(), 2u);
}

TEST_F(LoaderVocabulary, Draws) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    loadertest::TrianglePipeline triangle;
    // An ASSERT failing inside make() would return from make() only; this wrapper ends the test as
    // well, before an incomplete pipeline is used.
    ASSERT_NO_FATAL_FAILURE(triangle.make(gdpa, device));
    const Loads l = run([&](VkCommandBuffer c) {
        triangle.beginPass(c);
        dev<PFN_vkCmdDraw>("vkCmdDraw")(c, 3, 1, 0, 0);
        // Two instances, with first vertex 3 and first instance 1, so the draw parameters differ
        // from the plain draw before it.
        dev<PFN_vkCmdDraw>("vkCmdDraw")(c, 6, 2, 3, 1);
        dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(c);
    });
    // Exact, unlike the transfer checks: one draw command for each vkCmdDraw, the instanced one
    // included.
    EXPECT_EQ(l.draws(), 2u);
}

TEST_F(LoaderVocabulary, Dispatches) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    // The layout has no sets and no push constants, because the shader below uses no resources.
    VkPipelineLayoutCreateInfo lci{};
    lci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &lci, nullptr, &layout),
        VK_SUCCESS);
    cleanups.push_back([this, layout] {
        dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    });
    VkComputePipelineCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    cci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    cci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cci.stage.module =
        module("#version 450\nlayout(local_size_x = 4) in;\nvoid main() {}\n", "comp");
    cci.stage.pName = "main";
    cci.layout = layout;
    VkPipeline compute = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateComputePipelines>("vkCreateComputePipelines")(
                  device, VK_NULL_HANDLE, 1, &cci, nullptr, &compute),
              VK_SUCCESS);
    cleanups.push_back([this, compute] {
        dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, compute, nullptr);
    });
    const Loads l = run([&](VkCommandBuffer c) {
        dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(c, VK_PIPELINE_BIND_POINT_COMPUTE, compute);
        // 4 x 2 x 1 is 8 groups of 4 invocations, 32 in all, yet it must appear as a single
        // launch.
        dev<PFN_vkCmdDispatch>("vkCmdDispatch")(c, 4, 2, 1);
        dev<PFN_vkCmdDispatch>("vkCmdDispatch")(c, 1, 1, 1);
    });
    // Exactly one launch per dispatch, whatever its group count.
    EXPECT_EQ(l.count(HW_SH_LAUNCH, HW_SH_LAUNCH_GO), 2u);
}

TEST_F(LoaderVocabulary, Barriers) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    VkBuffer b = buffer(4096, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    // Both fills write the same 4096 bytes, with the barrier recorded between them.
    const Loads l = run([&](VkCommandBuffer c) {
        dev<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(c, b, 0, 4096, 1u);
        VkMemoryBarrier m{};
        m.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        m.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        m.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
        dev<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(c, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                                              VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                                                              1, &m, 0, nullptr, 0, nullptr);
        dev<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(c, b, 0, 4096, 2u);
    });
    // Either form of synchronisation satisfies the check, a cache flush or a stall command.
    EXPECT_GE(l.count(HW_FE_CACHE_FLUSH) + l.commands(HW_CMD_STALL), 1u);
}

TEST_F(LoaderVocabulary, TimestampAndOcclusionQueries) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    loadertest::TrianglePipeline triangle;
    ASSERT_NO_FATAL_FAILURE(triangle.make(gdpa, device));
    // Makes a pool of two queries of the given type and queues its destruction. Being local, it
    // captures the fixture and the test's variables by reference and is used only within this
    // test.
    auto queryPool = [&](VkQueryType type) {
        VkQueryPoolCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        ci.queryType = type;
        ci.queryCount = 2;
        VkQueryPool p = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateQueryPool>("vkCreateQueryPool")(device, &ci, nullptr, &p),
                  VK_SUCCESS);
        cleanups.push_back(
            [this, p] { dev<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(device, p, nullptr); });
        return p;
    };
    VkQueryPool timestamps = queryPool(VK_QUERY_TYPE_TIMESTAMP);
    VkQueryPool occlusion = queryPool(VK_QUERY_TYPE_OCCLUSION);
    VkBuffer results = buffer(64, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    const Loads l = run([&](VkCommandBuffer c) {
        // Queries must be reset before they are used, and Vulkan allows the reset only outside a
        // render pass, so both come first.
        dev<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(c, timestamps, 0, 2);
        dev<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(c, occlusion, 0, 2);
        dev<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(c, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                                            timestamps, 0);
        triangle.beginPass(c);
        // Nothing is drawn between begin and end. The test looks at the words that start and stop
        // the query, not at a sample count.
        dev<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(c, occlusion, 0, 0);
        dev<PFN_vkCmdEndQuery>("vkCmdEndQuery")(c, occlusion, 0);
        dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(c);
        dev<PFN_vkCmdWriteTimestamp>("vkCmdWriteTimestamp")(c, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                                                            timestamps, 1);
        // Two results of 8 bytes at a stride of 8 take 16 of the buffer's 64 bytes. The wait flag
        // makes the copy hold until both timestamps are available.
        dev<PFN_vkCmdCopyQueryPoolResults>("vkCmdCopyQueryPoolResults")(
            c, timestamps, 0, 2, results, 0, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    });
    // One load per vkCmdWriteTimestamp, so a timestamp the driver added for itself would fail here
    // too.
    EXPECT_EQ(l.count(HW_FE_TIMESTAMP), 2u);
    EXPECT_GE(l.count(HW_FE_OQ_ADDRESS), 1u);
    // The stop value is asked for by itself, so a load of this register with another value does
    // not count as ending the query.
    EXPECT_GE(l.count(HW_FE_OQ_END, HW_FE_OQ_END_STOP), 1u);
}

} // namespace
