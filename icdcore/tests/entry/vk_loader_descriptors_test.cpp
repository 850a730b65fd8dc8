// End to end through the real loader, under the Khronos validation layer,
// on a chip of the classic descriptor layout (texture units programmed
// through registers) and one of the Ext layout (descriptor address
// tables): a fragment program from glslangValidator samples a texture and
// reads a uniform buffer; at the draw the simulated GPU's registers lead,
// through kal_gpu_testctl_gpu_to_cpu, to the very bytes the application
// wrote through vkMapMemory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "tsc_pipeline.h"
#include "tsc_pipeline_testctl.h"
#include "../glsl_spirv.h"
#include "loader_draw_pipeline.h"
#include "loader_validation_fixture.h"

namespace {

// Two parameterised tests issue ordinary Vulkan calls and then judge the register values logged
// for the draw that the simulated GPU started; no rendered pixel is looked at. A common fixture
// selects the chip before the device comes up, and its helpers create memory, sets, passes and
// submissions. The first test follows addresses from the registers back to mapped memory. The
// second submits one recorded primary twice and compares what each submission loaded. Both depend
// on the placement constants below agreeing with the back end, and on the order record, submit,
// wait for the fence, read the log.
const char *kVertex = "#version 450\n"
                      "void main() {\n"
                      "  vec2 p = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                      "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                      "}\n";
// The discard condition needs both the texel and the uniform, so neither binding is dead code even
// though the program has no colour output.
const char *kFragment = "#version 450\n"
                        "layout(set = 0, binding = 0) uniform Tint { vec4 tint; } u;\n"
                        "layout(set = 0, binding = 1) uniform sampler2D tex;\n"
                        "void main() {\n"
                        "  if ((texture(tex, vec2(0.5)) * u.tint).x < 0.0) discard;\n"
                        "}\n";
/* The same with a separate image and sampler sampled together. */
const char *kFragmentSeparate =
    "#version 450\n"
    "layout(set = 0, binding = 0) uniform Tint { vec4 tint; } u;\n"
    "layout(set = 0, binding = 1) uniform texture2D tex;\n"
    "layout(set = 0, binding = 2) uniform sampler smp;\n"
    "void main() {\n"
    "  if ((texture(sampler2D(tex, smp), vec2(0.5)) * u.tint).x < 0.0) discard;\n"
    "}\n";

/* The stand-in back end's default placement: the fragment stage's
 * constants from TSC_RES_CONSTANT_BASE + 4 strides, its texture units from
 * 16; binding 0 takes row 0, binding 1 texture slot 0 (with a separate
 * image and sampler, bindings 1 and 2 take slots 0 and 1 and their pair
 * slot 2). */
constexpr uint32_t kFragmentSlot = 4;
// The division by 4 turns a byte offset into a register index, as one register holds one 32-bit
// word. Under the default placement this register holds the block's address; under the copying
// placement of the second test it holds the first word of the data itself.
constexpr uint32_t kUniformRegister =
    (TSC_RES_CONSTANT_BASE + kFragmentSlot * TSC_RES_CONSTANT_STRIDE) / 4u;
// Added to a texture slot to get the unit number that indexes the per-unit registers and the Ext
// table.
constexpr uint32_t kUnitBase = 16;
/* Texture unit registers of the fragment bank, and the table base the
 * begin words load. */

struct RowCase {
    // Handed to the driver as decimal text in KAL_GPU_CHIP_ROW. The flags below only tell the test
    // where to look, so they must describe what this row really does.
    int row;
    // Selects the lookup through the descriptor table; it is consulted only when registers is
    // false.
    bool ext;
    bool separate;          /* a separate image and sampler */
    bool registers = false; /* the older generations: per-unit texture registers */
};
/* The older generations' per-unit texture registers (register + unit): the
 * control word, the layout word (bit 25 always set) and the level-0
 * address (HW_TX_LEVEL_ADDRESS + 16 x unit). */
constexpr uint32_t kRegOlderControl = HW_TX_CONTROL;
constexpr uint32_t kRegOlderLayout = HW_TX_LAYOUT;
constexpr uint32_t kRegOlderLevel0 = HW_TX_LEVEL_ADDRESS;

// Fixture for one chip row. Helpers that return a handle check with EXPECT, because gtest's ASSERT
// macros work only in functions returning void; after a failure the caller therefore carries on
// with whatever handle it got, and the tests assert on the ones they cannot do without.
class LoaderDescriptors : public loadertest::ValidatedDevice,
                          public ::testing::WithParamInterface<RowCase> {
  protected:
    // Needed only to query the memory types; null until SetUp has run.
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    void SetUp() override {
        // Set before the base SetUp brings up the instance and device, so that the row is in place
        // by then. The last argument makes it overwrite the row left by the previous parameter.
        setenv("KAL_GPU_CHIP_ROW", std::to_string(GetParam().row).c_str(), 1);
        ValidatedDevice::SetUp();
        // A capacity of one makes the call store just the first physical device, whatever the
        // number present.
        uint32_t n = 1;
        get<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance, &n, &physical);
    }
    // Returns the first memory type that the resource's mask allows and the host can map. With
    // bits 0b110, where type 1 is device-local only and type 2 is host-visible, type 0 fails on
    // the mask, type 1 on its flags, and 2 is returned. If none fits, a failure is recorded and 0
    // comes back so that the caller can go on.
    uint32_t hostVisibleType(uint32_t bits) {
        VkPhysicalDeviceMemoryProperties mp{};
        get<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(
            physical, &mp);
        for (uint32_t i = 0; i < mp.memoryTypeCount; ++i)
            if ((bits >> i & 1u) != 0 &&
                (mp.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0)
                return i;
        ADD_FAILURE() << "no host-visible memory type";
        return 0;
    }
    // Gives a resource a whole allocation of its own, in memory the host can map. The caller owns
    // the result and must free it after the resource bound to it is destroyed.
    VkDeviceMemory allocate(const VkMemoryRequirements &req) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        ai.memoryTypeIndex = hostVisibleType(req.memoryTypeBits);
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkAllocateMemory>("vkAllocateMemory")(device, &ai, nullptr, &m),
                  VK_SUCCESS);
        return m;
    }
    /* A 256-byte uniform buffer with memory of its own, bound. */
    VkBuffer uniformBuffer(VkDeviceMemory *memory) {
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        // Larger than what the shaders read: the descriptors written by the tests cover only the
        // first 16 bytes, one vec4.
        bci.size = 256;
        bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateBuffer>("vkCreateBuffer")(device, &bci, nullptr, &b), VK_SUCCESS);
        VkMemoryRequirements req{};
        // The allocation follows the reported size and type mask rather than the 256 bytes asked
        // for, since an implementation may round the size up.
        dev<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(device, b, &req);
        *memory = allocate(req);
        EXPECT_EQ(dev<PFN_vkBindBufferMemory>("vkBindBufferMemory")(device, b, *memory, 0),
                  VK_SUCCESS);
        return b;
    }
    /* A pass of one subpass without attachments and its 64x32
     * framebuffer. */
    void emptyPass(VkRenderPass *pass, VkFramebuffer *framebuffer) {
        // Zeroed attachment counts make this a valid subpass that writes no colour or depth; the
        // draw still runs its fragment stage.
        VkSubpassDescription sp{};
        sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        EXPECT_EQ(dev<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device, &rci, nullptr, pass),
                  VK_SUCCESS);
        // With no attachments to take a size from, the width, height and layers given here alone
        // define the drawing area. The render areas, viewports and scissors of the tests use the
        // same 64x32.
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = *pass;
        fci.width = 64;
        fci.height = 32;
        fci.layers = 1;
        EXPECT_EQ(
            dev<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device, &fci, nullptr, framebuffer),
            VK_SUCCESS);
    }
    /* A pool of the given sizes for one set, and the set of setLayout
     * allocated from it. */
    VkDescriptorSet allocateSet(const VkDescriptorPoolSize *sizes, uint32_t sizeCount,
                                VkDescriptorSetLayout setLayout, VkDescriptorPool *pool) {
        VkDescriptorPoolCreateInfo dpci{};
        dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // One set per pool, so a second allocation from it is not covered. The pool is created
        // without the flag for freeing single sets, which means the set lives until the caller
        // destroys the pool.
        dpci.maxSets = 1;
        dpci.poolSizeCount = sizeCount;
        dpci.pPoolSizes = sizes;
        EXPECT_EQ(
            dev<PFN_vkCreateDescriptorPool>("vkCreateDescriptorPool")(device, &dpci, nullptr, pool),
            VK_SUCCESS);
        VkDescriptorSetAllocateInfo dsai{};
        dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        dsai.descriptorPool = *pool;
        dsai.descriptorSetCount = 1;
        dsai.pSetLayouts = &setLayout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        EXPECT_EQ(
            dev<PFN_vkAllocateDescriptorSets>("vkAllocateDescriptorSets")(device, &dsai, &set),
            VK_SUCCESS);
        return set;
    }
    // The zeroed queue family index is family 0, the one whose queue submitAndFindDraw uses; the
    // two must stay the same. No reset flag is given, so buffers from this pool are recorded once
    // and are freed together with it.
    VkCommandPool commandPool() {
        VkCommandPoolCreateInfo cpci{};
        cpci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        VkCommandPool p = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device, &cpci, nullptr, &p),
                  VK_SUCCESS);
        return p;
    }
    /* Submits cb, waits for the fence and resets it: the last draw the GPU
     * started for it (SIZE_MAX: none). */
    size_t submitAndFindDraw(VkCommandBuffer cb, VkFence fence) {
        // The work log keeps growing, so its length before the submission marks where this
        // submission's entries begin. With 5 entries before and 8 after, entries 5 to 7 are
        // scanned; if 6 and 7 are draws, 7 is returned.
        const size_t before = kal_gpu_testctl_work_count();
        VkQueue queue = VK_NULL_HANDLE;
        dev<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device, 0, 0, &queue);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        EXPECT_EQ(dev<PFN_vkQueueSubmit>("vkQueueSubmit")(queue, 1, &si, fence), VK_SUCCESS);
        // The wait, at most 5 seconds, has to come before the log is read, or the draw might not
        // be there yet. It also ends the buffer's pending state, which lets a caller submit the
        // same buffer again.
        EXPECT_EQ(
            dev<PFN_vkWaitForFences>("vkWaitForFences")(device, 1, &fence, VK_TRUE, 5000000000ull),
            VK_SUCCESS);
        // A fence passed to a submission must be unsignalled, so resetting it here lets the caller
        // use one fence for several calls.
        EXPECT_EQ(dev<PFN_vkResetFences>("vkResetFences")(device, 1, &fence), VK_SUCCESS);
        size_t draw = SIZE_MAX;
        for (size_t i = before; i < kal_gpu_testctl_work_count(); ++i) {
            kal_gpu_work w{};
            EXPECT_EQ(kal_gpu_testctl_work(i, &w), 0);
            // Work of other kinds is skipped, and a later draw replaces an earlier one.
            if (w.kind == HW_CMD_DRAW || w.kind == HW_CMD_DRAW_INSTANCED)
                draw = i;
        }
        return draw;
    }
    // The size is given in bytes while the vector counts 32-bit words, hence the factor of 4. The
    // words need to stay alive only during the call.
    VkShaderModule module(const std::vector<uint32_t> &words) {
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        ci.codeSize = words.size() * 4;
        ci.pCode = words.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(dev<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device, &ci, nullptr, &m),
                  VK_SUCCESS);
        return m;
    }
};

// Builds the resources, records one draw, submits it, and then walks from the logged registers to
// memory. The way to the texels depends on the row: per-unit level addresses, a per-unit
// descriptor address, or an entry of the descriptor table. The uniform check is the same for all
// rows.
TEST_P(LoaderDescriptors, DrawRegistersLeadToTheApplicationsBytes) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const std::vector<uint32_t> vsWords = icdtest::glslToSpirv(kVertex, "vert");
    const bool separate = GetParam().separate;
    // The unit whose registers are examined: 16 + 0 = 16 for the combined sampler, 16 + 2 = 18 for
    // the pair formed from the separate image and sampler.
    const uint32_t kUnit = kUnitBase + (separate ? 2u : 0u);
    const std::vector<uint32_t> fsWords =
        icdtest::glslToSpirv(separate ? kFragmentSeparate : kFragment, "frag");
    // An empty result means the program was not compiled; stopping here keeps an empty module from
    // reaching vkCreateShaderModule.
    ASSERT_FALSE(vsWords.empty()) << "glslangValidator is needed";
    ASSERT_FALSE(fsWords.empty()) << "glslangValidator is needed";
    VkShaderModule vs = module(vsWords), fs = module(fsWords);

    // The uniform buffer, written through a mapping.
    VkDeviceMemory uboMemory = VK_NULL_HANDLE;
    VkBuffer ubo = uniformBuffer(&uboMemory);
    // Four different values, compared later as raw bytes, so a swapped or shifted component shows
    // up.
    const float tint[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    void *p = nullptr;
    ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, uboMemory, 0, VK_WHOLE_SIZE, 0, &p),
              VK_SUCCESS);
    std::memcpy(p, tint, sizeof tint);
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, uboMemory);

    // A 4x4 linear RGBA8 texture whose texels the application writes.
    VkImageCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = VK_FORMAT_R8G8B8A8_UNORM;
    ici.extent = {4, 4, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_LINEAR;
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
    // Keeps what the host writes before the first transition; from VK_IMAGE_LAYOUT_UNDEFINED the
    // driver would be free to drop the contents. The barrier's oldLayout must name this same
    // layout.
    ici.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    VkImage image = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateImage>("vkCreateImage")(device, &ici, nullptr, &image), VK_SUCCESS);
    VkMemoryRequirements ireq{};
    dev<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device, image, &ireq);
    VkDeviceMemory imageMemory = allocate(ireq);
    ASSERT_EQ(dev<PFN_vkBindImageMemory>("vkBindImageMemory")(device, image, imageMemory, 0),
              VK_SUCCESS);
    // The query is meaningful here because the image is linear. Its offset and row pitch are
    // needed for the writes, as a row may be padded beyond its 16 bytes of texels.
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layoutInfo{};
    dev<PFN_vkGetImageSubresourceLayout>("vkGetImageSubresourceLayout")(device, image, &sub,
                                                                        &layoutInfo);
    uint8_t texels[64];
    // The values run from 0x40 (64) to 64 + 3 x 63 = 253, so they fit a byte without wrapping and
    // all 64 differ; a row read from the wrong place cannot match.
    for (uint32_t i = 0; i < 64; ++i)
        texels[i] = static_cast<uint8_t>(0x40 + 3 * i);
    ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, imageMemory, 0, VK_WHOLE_SIZE, 0, &p),
              VK_SUCCESS);
    // Copies 4 texels of 4 bytes per row. With a row pitch of 64, row 2 goes from texels + 32 to
    // the subresource offset + 128.
    for (uint32_t y = 0; y < 4; ++y)
        std::memcpy(static_cast<uint8_t *>(p) + layoutInfo.offset + y * layoutInfo.rowPitch,
                    texels + 16 * y, 16);
    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, imageMemory);
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = VK_FORMAT_R8G8B8A8_UNORM;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateImageView>("vkCreateImageView")(device, &vci, nullptr, &view),
              VK_SUCCESS);
    VkSamplerCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
    // The image has a single mip level, so sampling is held to level 0.
    sci.maxLod = 0.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateSampler>("vkCreateSampler")(device, &sci, nullptr, &sampler),
              VK_SUCCESS);

    // Set 0: the uniform buffer and the combined image sampler, or the
    // image and the sampler apart.
    const VkDescriptorSetLayoutBinding bindings[3] = {
        {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, separate ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
         1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    VkDescriptorSetLayoutCreateInfo dslci{};
    dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    // The array holds the third binding in both variants, but the count hides it for the combined
    // sampler. The descriptor writes below use the same 3 or 2 and must be kept in step.
    dslci.bindingCount = separate ? 3 : 2;
    dslci.pBindings = bindings;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                  device, &dslci, nullptr, &setLayout),
              VK_SUCCESS);
    // Covers both variants at once: each leaves part of the pool unused, which is allowed.
    const VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                           {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1},
                                           {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                           {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet set = allocateSet(sizes, 4, setLayout, &descriptorPool);
    ASSERT_NE(set, VK_NULL_HANDLE);
    // The range is the one vec4 of the block, not the whole 256-byte buffer.
    VkDescriptorBufferInfo bufferInfo{ubo, 0, 16};
    // A sampled image descriptor takes no sampler, so that member is null in the separate case.
    // The layout named here is the one the barrier moves the image to before the draw.
    VkDescriptorImageInfo imageInfo{separate ? VK_NULL_HANDLE : sampler, view,
                                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    // For a plain sampler descriptor only the sampler member is read; the view and layout are
    // placeholders.
    VkDescriptorImageInfo samplerInfo{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkWriteDescriptorSet writes[3]{};
    for (auto &w : writes) {
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.descriptorCount = 1;
    }
    writes[0].dstBinding = 0;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[0].pBufferInfo = &bufferInfo;
    writes[1].dstBinding = 1;
    // Taken from the layout binding so that the type written always equals the type declared.
    writes[1].descriptorType = bindings[1].descriptorType;
    writes[1].pImageInfo = &imageInfo;
    writes[2].dstBinding = 2;
    writes[2].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[2].pImageInfo = &samplerInfo;
    // Done before the set is bound in a command buffer: without update-after-bind flags, changing
    // a bound set would invalidate the recording.
    dev<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, separate ? 3 : 2, writes, 0,
                                                              nullptr);

    // A pass without attachments and the pipeline.
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    emptyPass(&pass, &framebuffer);
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &setLayout;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr, &layout),
        VK_SUCCESS);
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(loadertest::createDrawPipeline(
                  dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines"), device, vs, fs,
                  layout, pass, &pipeline),
              VK_SUCCESS);

    // The local variable hides the method of the same name from its own initialiser onwards, so
    // the call needs this->.
    VkCommandPool commandPool = this->commandPool();
    VkCommandBufferAllocateInfo cbai{};
    cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cbai.commandPool = commandPool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &cbai, &cb),
              VK_SUCCESS);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
    // Makes the host's texel writes available to the fragment shader and moves the image to the
    // layout its descriptor names. It is recorded ahead of the render pass because a layout change
    // like this one is not permitted inside the pass.
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // Both ignored: the image stays with its queue family and only the layout changes.
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    dev<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_HOST_BIT,
                                                          VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0,
                                                          0, nullptr, 0, nullptr, 1, &barrier);
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = pass;
    rbi.framebuffer = framebuffer;
    rbi.renderArea = {{0, 0}, {64, 32}};
    dev<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    dev<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                                layout, 0, 1, &set, 0, nullptr);
    const VkViewport vp{0, 0, 64, 32, 0, 1};
    const VkRect2D sc{{0, 0}, {64, 32}};
    dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &vp);
    dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &sc);
    // Vertex indices 0, 1 and 2 give p = (0,0), (1,0) and (0,1), hence the corners (-1,-1), (1,-1)
    // and (-1,1): a triangle over half of the viewport, with no vertex buffer needed.
    dev<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

    // Taken as a baseline so that only commits made by this submission are judged, whatever the
    // counter held before.
    const size_t badBefore = kal_gpu_testctl_undecodable_commits();
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fenceInfo, nullptr, &fence),
              VK_SUCCESS);
    const size_t draw = submitAndFindDraw(cb, fence);
    EXPECT_EQ(kal_gpu_testctl_undecodable_commits(), badBefore) << "a stream broke the rules";
    // SIZE_MAX is no valid log index, so the register reads below depend on this check.
    ASSERT_NE(draw, SIZE_MAX) << "the draw started";
    // Reads a register as it stood for the found draw. A failed read records a test failure, with
    // the register number in hex, and yields 0.
    auto regAt = [&](uint32_t r) {
        uint32_t v = 0;
        EXPECT_EQ(kal_gpu_testctl_work_register(draw, r, &v), 0) << std::hex << r;
        return v;
    };
    // The uniform buffer's address register holds the tint's bytes.
    const void *tintBytes = kal_gpu_testctl_gpu_to_cpu(regAt(kUniformRegister));
    // The translated pointer is checked before each comparison, as memcmp on null would crash the
    // test instead of failing it.
    ASSERT_NE(tintBytes, nullptr);
    EXPECT_EQ(std::memcmp(tintBytes, tint, sizeof tint), 0);
    // The texture unit's descriptor: in its register (classic) or in the
    // device texture table's entry (Ext); word 0 of the descriptor is the
    // texture's address, whose rows hold the texels.
    if (GetParam().registers) {
        // The older generations' writer loaded the unit's registers; the
        // newer generations' descriptor address register stays unloaded.
        uint32_t unused = 0;
        // The expected result is the error code and not a zero value, which tells a register that
        // was not loaded from one loaded with 0.
        EXPECT_EQ(kal_gpu_testctl_work_register(draw, HW_SH_TX1_ADDRESS + kUnit, &unused), -1);
        // The mask is 1 << 25, the layout word's fixed bit.
        EXPECT_NE(regAt(kRegOlderLayout + kUnit) & 0x2000000u, 0u);
        (void)regAt(kRegOlderControl + kUnit);
        // Each unit has 16 consecutive level addresses, so level 0 of unit 16 is at +256 and that
        // of unit 18 at +288.
        const auto *pixels = static_cast<const uint8_t *>(
            kal_gpu_testctl_gpu_to_cpu(regAt(kRegOlderLevel0 + 16 * kUnit)));
        ASSERT_NE(pixels, nullptr);
        // The address is expected to be that of the first texel, so the subresource offset is not
        // added again. Only the 16 texel bytes of each row are compared, not the padding.
        for (uint32_t y = 0; y < 4; ++y)
            EXPECT_EQ(std::memcmp(pixels + y * layoutInfo.rowPitch, texels + 16 * y, 16), 0) << y;
    }
    uint32_t descriptor = 0;
    if (GetParam().registers) {
        // No descriptor block: checked above.
    } else if (GetParam().ext) {
        // Two steps on the Ext layout: one register holds the GPU address of the table, and the
        // entry at the unit's index holds the GPU address of the descriptor.
        const auto *table =
            static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(regAt(HW_SH_TEXTURE_TABLE)));
        ASSERT_NE(table, nullptr);
        descriptor = table[kUnit];
    } else {
        // On the classic layout each unit has an address register of its own, so no table lies
        // between.
        descriptor = regAt(HW_SH_TX1_ADDRESS + kUnit);
    }
    if (!GetParam().registers) {
        // From here both layouts go the same way: descriptor address to block, word 0 of the block
        // to the texels. Both are GPU addresses and each has to be translated before it is read.
        const auto *block = static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(descriptor));
        ASSERT_NE(block, nullptr);
        const auto *pixels = static_cast<const uint8_t *>(kal_gpu_testctl_gpu_to_cpu(block[0]));
        ASSERT_NE(pixels, nullptr);
        for (uint32_t y = 0; y < 4; ++y)
            EXPECT_EQ(std::memcmp(pixels + y * layoutInfo.rowPitch, texels + 16 * y, 16), 0) << y;
    }

    // The fence wait has already shown that the GPU is done with these objects. The command and
    // descriptor pools take the command buffer and the set with them, and the image and buffer go
    // before the memory bound to them.
    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, commandPool, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
    dev<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, descriptorPool, nullptr);
    dev<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, setLayout,
                                                                          nullptr);
    dev<PFN_vkDestroySampler>("vkDestroySampler")(device, sampler, nullptr);
    dev<PFN_vkDestroyImageView>("vkDestroyImageView")(device, view, nullptr);
    dev<PFN_vkDestroyImage>("vkDestroyImage")(device, image, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, imageMemory, nullptr);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, ubo, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, uboMemory, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, vs, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fs, nullptr);
}

// Rows 7 and 13 run with both sampler forms; rows 6 and 4 take the register path, one with each
// form. A new row needs flags that match its descriptor layout, or the test looks in the wrong
// place.
INSTANTIATE_TEST_SUITE_P(Rows, LoaderDescriptors,
                         ::testing::Values(RowCase{7, false, false}, RowCase{13, true, false},
                                           RowCase{7, false, true}, RowCase{13, true, true},
                                           RowCase{6, false, false, true},
                                           RowCase{4, false, true, true}),
                         [](const ::testing::TestParamInfo<RowCase> &i) {
                             // Tests registers before ext, as the test body does. Row 13 with a
                             // separate sampler becomes ExtRow13SeparateSampler and row 4 becomes
                             // OlderRow4SeparateSampler; gtest requires the names to be unique and
                             // free of spaces and punctuation.
                             return std::string(i.param.registers ? "OlderRow"
                                                : i.param.ext     ? "ExtRow"
                                                                  : "ClassicRow") +
                                    std::to_string(i.param.row) +
                                    (i.param.separate ? "SeparateSampler" : "Combined");
                         });

/* A fragment program that reads a uniform block and push constants. */
const char *kFragmentPush = "#version 450\n"
                            "layout(set = 0, binding = 0) uniform Tint { vec4 tint; } u;\n"
                            "layout(push_constant) uniform P { vec4 k; } pc;\n"
                            "void main() {\n"
                            "  if ((u.tint * pc.k).x < 0.0) discard;\n"
                            "}\n";

/* A back end that copies the uniform block into constant registers and
 * reads push constants from memory: a draw recorded in a secondary that a
 * primary executes, submitted twice with new uniform data between, holds
 * each submission's data in its constant registers, and its push-constant
 * register leads to the bytes the secondary pushed. */
class LoaderSubmitTimeData : public LoaderDescriptors {
  protected:
    /* The scripted placement is one the shader core does not run: the
     * draws' words are what is judged here, so they are only recorded. */
    void SetUp() override {
        // Switched off before the base SetUp, so it holds for everything the test submits.
        kal_shader_core_testctl_set_draws_executed(0);
        LoaderDescriptors::SetUp();
    }
    void TearDown() override {
        // The placement is set through a free function and not per device, so it is put back to
        // the default that the other test's constants expect. TearDown also runs after a failed
        // ASSERT, which makes this the place for it.
        tsc_pipe_testctl_set_placement(0, 0);
        LoaderDescriptors::TearDown();
    }
};

// The command buffers are recorded once, and only the mapped uniform memory changes between the
// two submissions. A driver that copied the block's contents while recording would load the same
// constants twice and fail in one of the frames.
TEST_P(LoaderSubmitTimeData, SecondaryDrawSeesEachSubmissionsUniformsAndItsPushConstants) {
    ASSERT_NE(device, VK_NULL_HANDLE);
    const std::vector<uint32_t> vsWords = icdtest::glslToSpirv(kVertex, "vert");
    const std::vector<uint32_t> fsWords = icdtest::glslToSpirv(kFragmentPush, "frag");
    ASSERT_FALSE(vsWords.empty()) << "glslangValidator is needed";
    ASSERT_FALSE(fsWords.empty()) << "glslangValidator is needed";
    VkShaderModule vs = module(vsWords), fs = module(fsWords);

    VkDeviceMemory uboMemory = VK_NULL_HANDLE;
    VkBuffer ubo = uniformBuffer(&uboMemory);
    // The mapping stays open across both submissions, because each frame writes new data through
    // it.
    void *mapped = nullptr;
    ASSERT_EQ(dev<PFN_vkMapMemory>("vkMapMemory")(device, uboMemory, 0, VK_WHOLE_SIZE, 0, &mapped),
              VK_SUCCESS);

    const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                               VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo dslci{};
    dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dslci.bindingCount = 1;
    dslci.pBindings = &binding;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateDescriptorSetLayout>("vkCreateDescriptorSetLayout")(
                  device, &dslci, nullptr, &setLayout),
              VK_SUCCESS);
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1};
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet set = allocateSet(&size, 1, setLayout, &descriptorPool);
    ASSERT_NE(set, VK_NULL_HANDLE);
    VkDescriptorBufferInfo bufferInfo{ubo, 0, 16};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    write.pBufferInfo = &bufferInfo;
    dev<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(device, 1, &write, 0, nullptr);

    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    emptyPass(&pass, &framebuffer);
    // 16 bytes, the one vec4 of the push-constant block, for the same stage that the later
    // vkCmdPushConstants names.
    const VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &setLayout;
    plci.pushConstantRangeCount = 1;
    plci.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device, &plci, nullptr, &layout),
        VK_SUCCESS);
    // The next link copies one row per uniform block and reads push
    // constants through an address.
    tsc_pipe_testctl_set_placement(1, 1);
    // Created only after the placement is set, as the placement is applied when the pipeline is
    // linked.
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(loadertest::createDrawPipeline(
                  dev<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines"), device, vs, fs,
                  layout, pass, &pipeline),
              VK_SUCCESS);

    VkCommandPool commandPool = this->commandPool();
    VkCommandBufferAllocateInfo cbai{};
    cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cbai.commandPool = commandPool;
    cbai.commandBufferCount = 1;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_SECONDARY;
    VkCommandBuffer secondary = VK_NULL_HANDLE;
    ASSERT_EQ(
        dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &cbai, &secondary),
        VK_SUCCESS);
    // The same allocation structure serves both buffers; only the level changes.
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers")(device, &cbai, &cb),
              VK_SUCCESS);

    // A secondary that continues a render pass must name the pass and subpass it will run in. The
    // framebuffer may be left null when it is not known.
    VkCommandBufferInheritanceInfo inh{};
    inh.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    inh.renderPass = pass;
    inh.subpass = 0;
    VkCommandBufferBeginInfo sbi{};
    sbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    sbi.flags = VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    sbi.pInheritanceInfo = &inh;
    ASSERT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(secondary, &sbi), VK_SUCCESS);
    // A secondary does not inherit the primary's bound pipeline, sets, push constants or dynamic
    // state, so everything the draw needs is recorded here.
    dev<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(secondary, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                    pipeline);
    dev<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
        secondary, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    // A different pattern in each word shows up any swap or wrong offset.
    const uint32_t pushed[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
    dev<PFN_vkCmdPushConstants>("vkCmdPushConstants")(secondary, layout,
                                                      VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, pushed);
    const VkViewport vp{0, 0, 64, 32, 0, 1};
    const VkRect2D sc{{0, 0}, {64, 32}};
    dev<PFN_vkCmdSetViewport>("vkCmdSetViewport")(secondary, 0, 1, &vp);
    dev<PFN_vkCmdSetScissor>("vkCmdSetScissor")(secondary, 0, 1, &sc);
    dev<PFN_vkCmdDraw>("vkCmdDraw")(secondary, 3, 1, 0, 0);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(secondary), VK_SUCCESS);

    // The zero flags matter: without the one-time flag the buffer may be submitted again, and
    // without simultaneous use the first submission must have completed by then, which the fence
    // wait in submitAndFindDraw ensures.
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(dev<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer")(cb, &bi), VK_SUCCESS);
    VkRenderPassBeginInfo rbi{};
    rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    rbi.renderPass = pass;
    rbi.framebuffer = framebuffer;
    rbi.renderArea = {{0, 0}, {64, 32}};
    // With these subpass contents the primary may not record the draw itself; it can only execute
    // secondaries until the pass ends.
    dev<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(
        cb, &rbi, VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS);
    dev<PFN_vkCmdExecuteCommands>("vkCmdExecuteCommands")(cb, 1, &secondary);
    dev<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
    ASSERT_EQ(dev<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);

    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(dev<PFN_vkCreateFence>("vkCreateFence")(device, &fenceInfo, nullptr, &fence),
              VK_SUCCESS);
    // Frame 1 uses {0.25, 0.5, 0.75, 1} and frame 2 {0.5, 1, 1.5, 2}. Every component differs
    // between them, so constants left over from the first submission fail the second comparison.
    for (uint32_t frame = 1; frame <= 2; ++frame) {
        SCOPED_TRACE(frame);
        const float tint[4] = {0.25f * frame, 0.5f * frame, 0.75f * frame, 1.0f * frame};
        // Written after the previous submission's fence and before the next submit, so the GPU is
        // not reading the block while it changes.
        std::memcpy(mapped, tint, sizeof tint);
        const size_t draw = submitAndFindDraw(cb, fence);
        ASSERT_NE(draw, SIZE_MAX) << "the draw started";
        // Here the registers hold the vec4 itself, one component each, and are compared directly
        // with no address to follow.
        uint32_t regs[4] = {};
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_EQ(kal_gpu_testctl_work_register(draw, kUniformRegister + i, &regs[i]), 0);
        EXPECT_EQ(std::memcmp(regs, tint, sizeof tint), 0) << "this submission's uniform data";
        uint32_t pushAddress = 0;
        // The copied row fills four registers, +0 to +3, so the push-constant address is in the
        // next one, +4. Copying more rows per block would move it.
        ASSERT_EQ(kal_gpu_testctl_work_register(draw, kUniformRegister + 4, &pushAddress), 0);
        // The pushed bytes were recorded once in the secondary, so both frames must lead to the
        // same four words.
        const void *pushBytes = kal_gpu_testctl_gpu_to_cpu(pushAddress);
        ASSERT_NE(pushBytes, nullptr);
        EXPECT_EQ(std::memcmp(pushBytes, pushed, sizeof pushed), 0);
    }

    dev<PFN_vkUnmapMemory>("vkUnmapMemory")(device, uboMemory);
    dev<PFN_vkDestroyFence>("vkDestroyFence")(device, fence, nullptr);
    // Frees the primary and the secondary together, as both came from this pool.
    dev<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device, commandPool, nullptr);
    dev<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device, pipeline, nullptr);
    dev<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device, layout, nullptr);
    dev<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device, framebuffer, nullptr);
    dev<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device, pass, nullptr);
    dev<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(device, descriptorPool, nullptr);
    dev<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(device, setLayout,
                                                                          nullptr);
    dev<PFN_vkDestroyBuffer>("vkDestroyBuffer")(device, ubo, nullptr);
    dev<PFN_vkFreeMemory>("vkFreeMemory")(device, uboMemory, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, vs, nullptr);
    dev<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device, fs, nullptr);
}

// Only the combined form on one classic and one Ext row: this test uses no texture, so the sampler
// variants would add nothing.
INSTANTIATE_TEST_SUITE_P(Rows, LoaderSubmitTimeData,
                         ::testing::Values(RowCase{7, false, false}, RowCase{13, true, false}),
                         [](const ::testing::TestParamInfo<RowCase> &i) {
                             // The row kind and number are enough for unique names here, giving
                             // ClassicRow7 and ExtRow13.
                             return std::string(i.param.ext ? "ExtRow" : "ClassicRow") +
                                    std::to_string(i.param.row);
                         });

} // namespace
