// Graphics pipeline creation of the chip layer, white-box: the records the
// back end is given (kept by the libTSC stand-in), the library link entries
// over a table of attachment, topology, front-face and depth-bounds cases,
// the added empty fragment stage, and the failures (stage bit, decode,
// compile, link, every allocation) that must leave nothing behind. Shaders
// are GLSL compiled by glslangValidator and checked by spirv-val.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu_hw.h"
#include "hw_stream.h"
#include "kal_cmdstream.h"
#include "kal_gpu_testctl.h"
#include "glsl_spirv.h"
#include "tsc_pipeline_testctl.h"
#include "varno5_patch_table.h"
#include "varno5_pipeline.h"
#include "varno5_prebake.h"
#include "varno5_chip.h"
#include "varno5_variant.h"
#include "vk_command_buffer.h"
#include "vk_chip_table.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_physical_device.h"
#include "vk_pipeline_cache.h"
#include "vk_render_pass.h"
#include "vk_shader_module.h"

namespace {

using icdtest::glslToSpirv;

// The entry point has to be called main, since fill() sets pName to that for every stage. The
// single input at location 0 only feeds gl_Position, so nothing is passed on to the fragment stage
// and the two shaders can be paired with any others that keep to that.
const char *kVertex = "#version 450\nlayout(location = 0) in vec4 pos;\n"
                      "void main() { gl_Position = pos; }\n";
// Writes one constant colour to location 0 and declares no specialisation constant. Tests that
// attach specialisation data to this shader therefore vary the data the driver is given and not
// the resulting code.
const char *kFragment = "#version 450\nlayout(location = 0) out vec4 color;\n"
                        "void main() { color = vec4(1.0); }\n";

// SetUp() gives each test the two shader modules and an empty pipeline layout, fill() turns them
// into a complete create info that a case then alters, and chip() opens the created pipeline for
// inspection. Tests destroy their own pipelines; render passes, the command pool and a replaced
// chip row are undone in TearDown(), which then checks that the back end holds no shader and no
// program allocation any more.
class GraphicsPipeline : public icdtest::DeviceTest {
  protected:
    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // Every pass made by renderPass() is recorded here and destroyed in TearDown(), so a test must
    // not destroy one itself. A test that creates a pass by hand can hand it over by appending it.
    std::vector<VkRenderPass> passes;
    // Stays null until the first commandBuffer() call, so tests that record nothing never create a
    // pool. Command buffers are not freed one by one: destroying the pool in TearDown() frees
    // them.
    VkCommandPool pool = VK_NULL_HANDLE;
    /* A copy of the device's chip row that a case changes; the device's own
     * row comes back before the device is destroyed (which reads it). */
    qxsCHIP_FEATURE_RECORD rowCopy{};
    // Doubles as the flag that the row was replaced: while it is null, TearDown() leaves the
    // device's row pointer alone.
    const qxsCHIP_FEATURE_RECORD *ownRow = nullptr;

    // Call this once per test. A second call would take rowCopy itself for the device's own row,
    // and TearDown() would then put that pointer back instead of the real one. The returned row
    // stays writable for the whole test, so a case can switch features between two pipeline
    // creations.
    qxsCHIP_FEATURE_RECORD *ownCopyOfTheRow() {
        ownRow = dev()->row3d;
        std::memcpy(&rowCopy, ownRow, sizeof rowCopy);
        // The device keeps pointing at this member, so later edits to the copy are seen by the
        // next creation without another assignment.
        dev()->row3d = &rowCopy;
        return &rowCopy;
    }

    /* A primary command buffer of the fixture's pool; NULL on a failure. */
    __vkCommandBuffer *commandBuffer() {
        VkCommandPoolCreateInfo pci{};
        pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // The pool is created by the first call and reused by later ones; the creation is tried
        // only while the handle is null, which also means that a failed attempt is repeated by the
        // next call.
        if (pool == VK_NULL_HANDLE &&
            __vk_CreateCommandPool(device, &pci, nullptr, &pool) != VK_SUCCESS)
            return nullptr;
        VkCommandBuffer cmd = VK_NULL_HANDLE;
        VkCommandBufferAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        ai.commandPool = pool;
        ai.commandBufferCount = 1;
        if (__vk_AllocateCommandBuffers(device, &ai, &cmd) != VK_SUCCESS)
            return nullptr;
        return __vk_FromHandle<__vkCommandBuffer>(cmd);
    }

    // Base SetUp() comes first because everything below needs the device. A failed ASSERT here
    // skips the test body but not TearDown(); the handles start out null, which Vulkan's destroy
    // commands accept, so a partly finished set-up can still be taken down.
    void SetUp() override {
        icdtest::DeviceTest::SetUp();
        // Puts the back end's call records and counters back to their start, so a test can address
        // its first decode, compile or link as number 0 whatever ran before it in the process.
        tsc_pipe_testctl_reset();
        // The word vectors are static because compiling GLSL is slow and the result never changes:
        // the first test pays for it and the later ones reuse the words. Only the shader modules
        // are made anew, as they belong to the device of one test.
        static const std::vector<uint32_t> vw = glslToSpirv(kVertex, "vert");
        static const std::vector<uint32_t> fw = glslToSpirv(kFragment, "frag");
        ASSERT_FALSE(vw.empty());
        ASSERT_FALSE(fw.empty());
        vs = module(vw);
        fs = module(fw);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
    }
    void TearDown() override {
        if (ownRow != nullptr)
            dev()->row3d = const_cast<qxsCHIP_FEATURE_RECORD *>(ownRow);
        // Children go before the device: pool, passes, layout and modules are all destroyed while
        // it still exists. The pool may be null here when the test asked for no command buffer.
        __vk_DestroyCommandPool(device, pool, nullptr);
        for (VkRenderPass rp : passes)
            __vk_DestroyRenderPass(device, rp, nullptr);
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        __vk_DestroyShaderModule(device, vs, nullptr);
        __vk_DestroyShaderModule(device, fs, nullptr);
        icdtest::DeviceTest::TearDown();
        // Checked only after the base class has taken the device down, so that shaders or programs
        // released late, along with the device, are not reported as left over.
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
        EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
    }
    // codeSize counts bytes while the vector holds 32-bit words, hence the factor 4. The check is
    // EXPECT and not ASSERT because googletest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one; on failure the caller gets a null handle.
    VkShaderModule module(const std::vector<uint32_t> &w) {
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        ci.codeSize = w.size() * 4;
        ci.pCode = w.data();
        VkShaderModule m = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateShaderModule(device, &ci, nullptr, &m), VK_SUCCESS);
        return m;
    }
    /* One colour attachment of the format and, when depth is given, a depth
     * attachment, both of the sample count. */
    VkRenderPass renderPass(VkFormat color, VkFormat depth,
                            VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        // Both descriptions are filled in every time, even without depth. The attachment count
        // below is what hides the second one, whose format is then VK_FORMAT_UNDEFINED.
        VkAttachmentDescription att[2] = {};
        for (auto &a : att) {
            a.samples = samples;
            a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
        }
        att[0].format = color;
        att[1].format = depth;
        const VkAttachmentReference c{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference d{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &c;
        // The depth reference and the attachment count have to change together: a reference to
        // attachment 1 with a count of 1 would point past the array. With depth given they are &d
        // and 2, without it null and 1.
        sp.pDepthStencilAttachment = depth != VK_FORMAT_UNDEFINED ? &d : nullptr;
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.attachmentCount = depth != VK_FORMAT_UNDEFINED ? 2 : 1;
        rci.pAttachments = att;
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        VkRenderPass rp = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateRenderPass(device, &rci, nullptr, &rp), VK_SUCCESS);
        passes.push_back(rp);
        return rp;
    }

    // After fill() this structure points into itself: ci refers to the stage array and the state
    // members, blend to blendAttachment, dynamic to dynamics. A copy would still point at the
    // original, so it must be filled where it is used and stay in scope until creation returns.
    // Cases change the members afterwards and need not touch ci.
    struct Info {
        VkPipelineShaderStageCreateInfo stages[2]{};
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        VkPipelineRasterizationStateCreateInfo raster{};
        VkPipelineMultisampleStateCreateInfo multisample{};
        VkPipelineDepthStencilStateCreateInfo depth{};
        VkPipelineColorBlendAttachmentState blendAttachment{};
        VkPipelineColorBlendStateCreateInfo blend{};
        // Storage for up to four dynamic states. fill() connects the array but leaves
        // dynamicStateCount at 0, so a case that writes an entry must raise the count as well or
        // the entry is ignored.
        VkDynamicState dynamics[4]{};
        VkPipelineDynamicStateCreateInfo dynamic{};
        VkGraphicsPipelineCreateInfo ci{};
    };
    // Sets a baseline that needs no helper function and no patching: clockwise triangle list, one
    // sample, no dynamic state, blending off and depth bounds off. Each case then departs from it
    // in one or a few fields, so a changed result can be traced to that departure. No vertex-input
    // or viewport state is supplied; those pointers stay null.
    void fill(Info &g, VkRenderPass rp) {
        for (uint32_t i = 0; i < 2; ++i) {
            g.stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            g.stages[i].pName = "main";
        }
        g.stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        g.stages[0].module = vs;
        g.stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        g.stages[1].module = fs;
        g.assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        g.assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        g.raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        // Must be set explicitly. The zero value of VkFrontFace is counter-clockwise, which on a
        // static triangle topology adds a link entry of mode 5, and the plain case would no longer
        // be plain.
        g.raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
        g.raster.lineWidth = 1.0f;
        g.multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        g.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        g.depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        // The range is filled in although the test itself is off, so a case only has to set
        // depthBoundsTestEnable. Both values are exact in binary floating point, which lets the
        // tests compare them with plain equality.
        g.depth.minDepthBounds = 0.25f;
        g.depth.maxDepthBounds = 0.75f;
        g.blendAttachment.colorWriteMask = 0xF;
        g.blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        g.blend.attachmentCount = 1;
        g.blend.pAttachments = &g.blendAttachment;
        g.dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        g.dynamic.pDynamicStates = g.dynamics;
        g.ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        g.ci.stageCount = 2;
        g.ci.pStages = g.stages;
        g.ci.pInputAssemblyState = &g.assembly;
        g.ci.pRasterizationState = &g.raster;
        g.ci.pMultisampleState = &g.multisample;
        g.ci.pDepthStencilState = &g.depth;
        g.ci.pColorBlendState = &g.blend;
        g.ci.pDynamicState = &g.dynamic;
        g.ci.layout = layout;
        g.ci.renderPass = rp;
    }
    // The pointer is borrowed from the pipeline and is dead once that pipeline is destroyed. It
    // can be null when the pipeline has no chip part, so the first user of it in a test checks.
    static const varno5_pipeline *chip(VkPipeline p) {
        return __vk_FromHandle<__vkPipeline>(p)->chipPipeline;
    }
};

// One row of the link table: the attachments and state to create a pipeline with, and what the
// link must then have been given. A state is expected either as a library function linked in at
// once or, if dynamic, as key items that are resolved when a command buffer is known.
struct LinkCase {
    const char *name;
    VkFormat color;
    VkFormat depth;
    VkPrimitiveTopology topology;
    VkFrontFace front;
    VkBool32 depthBounds;
    VkDynamicState dynamic; /* VK_DYNAMIC_STATE_MAX_ENUM: none */
    // Expected modes of the library link entries in link order. In the rows below, 1 goes with a
    // converted colour format, 4 with depth bounds, 5 with counter-clockwise triangles and 6 with
    // a topology that is not made of triangles.
    std::vector<uint32_t> modes;
    // Expected number of items in the patch key. Zero means the pipeline is finished at creation
    // and needs neither a variant table nor patching.
    uint32_t keyItems;
};

// Each case creates one pipeline without a cache, looks up the link record that this creation
// produced and compares it with the row. The same state appears in static and dynamic form, which
// shows the division: a static line list yields mode 6 and no key item, a dynamic one yields no
// entry and two key items.
TEST_F(GraphicsPipeline, LibraryLinkEntriesAndPatchKeyFollowTheState) {
    const VkDynamicState none = VK_DYNAMIC_STATE_MAX_ENUM;
    const VkFormat rgba8 = VK_FORMAT_R8G8B8A8_UNORM, d32 = VK_FORMAT_D32_SFLOAT;
    const VkPrimitiveTopology tri = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkFrontFace cw = VK_FRONT_FACE_CLOCKWISE, ccw = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Two rows show what suppresses an entry. Depth bounds enabled without a depth attachment
    // links nothing, as there is no depth to test. Dynamic topology combined with a
    // counter-clockwise front face also links nothing, although the same front face on a static
    // triangle list gives mode 5: whether triangles are drawn is not known yet.
    const LinkCase cases[] = {
        {"plain", rgba8, VK_FORMAT_UNDEFINED, tri, cw, VK_FALSE, none, {}, 0},
        {"rgba16 unorm converts",
         VK_FORMAT_R16G16B16A16_UNORM,
         VK_FORMAT_UNDEFINED,
         tri,
         cw,
         VK_FALSE,
         none,
         {1},
         0},
        {"static ccw", rgba8, VK_FORMAT_UNDEFINED, tri, ccw, VK_FALSE, none, {5}, 0},
        {"strip is a triangle topology",
         rgba8,
         VK_FORMAT_UNDEFINED,
         VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
         ccw,
         VK_FALSE,
         none,
         {5},
         0},
        {"line list",
         rgba8,
         VK_FORMAT_UNDEFINED,
         VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
         cw,
         VK_FALSE,
         none,
         {6},
         0},
        {"depth bounds", rgba8, d32, tri, cw, VK_TRUE, none, {4}, 0},
        {"depth bounds without depth", rgba8, VK_FORMAT_UNDEFINED, tri, cw, VK_TRUE, none, {}, 0},
        {"dynamic topology",
         rgba8,
         VK_FORMAT_UNDEFINED,
         VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
         ccw,
         VK_FALSE,
         VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,
         {},
         2},
        {"dynamic front face",
         rgba8,
         VK_FORMAT_UNDEFINED,
         tri,
         ccw,
         VK_FALSE,
         VK_DYNAMIC_STATE_FRONT_FACE,
         {},
         1},
        {"dynamic depth bounds",
         rgba8,
         d32,
         tri,
         cw,
         VK_TRUE,
         VK_DYNAMIC_STATE_DEPTH_BOUNDS,
         {},
         1},
    };
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        Info g;
        fill(g, renderPass(c.color, c.depth));
        g.assembly.topology = c.topology;
        g.raster.frontFace = c.front;
        g.depth.depthBoundsTestEnable = c.depthBounds;
        if (c.dynamic != none) {
            g.dynamics[0] = c.dynamic;
            g.dynamic.dynamicStateCount = 1;
        }
        // Link records are numbered from 0, so the count before the creation is the number of the
        // link it is about to make. With one link per pipeline the first case reads record 0, the
        // second record 1 and so on, without a reset in between.
        const uint64_t links = tsc_pipe_testctl_calls(TSC_PIPE_LINK);
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        const varno5_pipeline *vp = chip(p);
        ASSERT_NE(vp, nullptr);
        tscLINK_PARAMS lp{};
        tscLIBRARY_LINK entries[8];
        uint32_t count = 0;
        ASSERT_EQ(tsc_pipe_testctl_link(links, &lp, entries, 8, &count), 0);
        // Has to be fatal: the loop below indexes c.modes with the entry number and would run past
        // its end if the link had received more entries than expected.
        ASSERT_EQ(count, c.modes.size());
        EXPECT_EQ(lp.linkList == 0, c.modes.empty());
        // Kind, the one field and the stage mask are the same for every mode. Mask 0x10 is bit 4,
        // and slot 4 is the fragment stage in the decode records, so all these helpers are linked
        // into the fragment stage, those for topology and front face included.
        for (uint32_t e = 0; e < count; ++e) {
            EXPECT_EQ(entries[e].mode, c.modes[e]);
            EXPECT_EQ(entries[e].kind, 4u);
            EXPECT_EQ(entries[e].one, 1u);
            EXPECT_EQ(entries[e].stageMask, 0x10u);
            if (c.modes[e] == 1) {
                // The table's colour conversion of the format, by name.
                EXPECT_STREQ(tsc_pipe_testctl_link_name(links, e, -1),
                             varno5_helper_patchFuc(vp->attachments[0].residentFormat, 1, 0,
                                                    nullptr, nullptr, nullptr, 0));
                EXPECT_STRNE(tsc_pipe_testctl_link_name(links, e, -1), "");
                EXPECT_EQ(entries[e].arg0, 0u); /* location */
                EXPECT_EQ(entries[e].arg1, 1u); /* parts */
            }
            // The bounds travel as raw bytes in the link parameters, so they are copied into
            // floats instead of being converted. The parameter names matter as much as the values:
            // the library function's uniforms are bound by name, minimum first and maximum second.
            if (c.modes[e] == 4) {
                EXPECT_STREQ(tsc_pipe_testctl_link_name(links, e, -1), "_tlm_do_depthBoundTest");
                EXPECT_STREQ(tsc_pipe_testctl_link_name(links, e, 0), "minDepthBound");
                EXPECT_STREQ(tsc_pipe_testctl_link_name(links, e, 1), "maxDepthBound");
                EXPECT_EQ(entries[e].arg0, 1u);
                EXPECT_EQ(vp->depthBoundsPatch, 1u);
                float lo, hi;
                std::memcpy(&lo, vp->depthBoundsParams[0].value, 4);
                std::memcpy(&hi, vp->depthBoundsParams[1].value, 4);
                EXPECT_EQ(lo, 0.25f);
                EXPECT_EQ(hi, 0.75f);
                EXPECT_EQ(vp->depthBoundsParams[0].type, 2u);
            }
        }
        // These three must agree. Key items call for a variant table and for patching at draw
        // time; without them noPatching is 1 and no table is allocated. A state that added a key
        // item but left noPatching set would never get its variant.
        EXPECT_EQ(vp->keyItemCount, c.keyItems);
        EXPECT_EQ(vp->noPatching, c.keyItems == 0 ? 1u : 0u);
        EXPECT_EQ(vp->variantTable == nullptr, c.keyItems == 0);
        // The program linked at creation is itself entered in the variant table, as the object of
        // its own entry, so a lookup can return it in the same way as any later variant.
        if (c.keyItems != 0) {
            EXPECT_EQ(vp->masterProgram->variantEntry->object, vp->masterProgram);
        }
        // The depth-stencil link bit goes with a depth attachment only.
        EXPECT_EQ((lp.options & 0x40000000000ull) != 0, c.depth != VK_FORMAT_UNDEFINED);
        // The low five bits are expected in every link, whatever the state of the case.
        EXPECT_EQ(lp.options & 0x1Full, 0x1Full);
        __vk_DestroyPipeline(device, p, nullptr);
    }
}

// Reads back what the back end was handed for each stage. The two option words differ in a single
// bit, 0x20000000, which is present for one sample and absent for four; switching optimisation off
// clears the optimisation mask and leaves the option word as it was.
TEST_F(GraphicsPipeline, DecodeAndCompileRecords) {
    struct Case {
        const char *name;
        VkSampleCountFlagBits samples;
        VkPipelineCreateFlags flags;
        uint64_t options;
        uint64_t optimize;
    } cases[] = {
        {"single sample", VK_SAMPLE_COUNT_1_BIT, 0, 0x20020000082ull, 0xFFFFF},
        {"four samples", VK_SAMPLE_COUNT_4_BIT, 0, 0x20000000082ull, 0xFFFFF},
        {"no optimisation", VK_SAMPLE_COUNT_1_BIT, VK_PIPELINE_CREATE_DISABLE_OPTIMIZATION_BIT,
         0x20020000082ull, 0},
    };
    // One single-sampled pass serves all cases, so the sample bit in the options can only come
    // from the multisample state of the create info.
    const VkRenderPass rp = renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the record numbering for each case; without it the fixed numbers 0 and 1 used
        // below would go on reading the first case's records.
        tsc_pipe_testctl_reset();
        Info g;
        fill(g, rp);
        g.multisample.rasterizationSamples = c.samples;
        g.ci.flags = c.flags;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        // Record 0 is the vertex stage and record 1 the fragment stage, in the order of the stage
        // array. The reported stage numbers are slots and not positions, which is why the second
        // one is 4. Flag 0x1000 is masked out of the comparison, so this test makes no statement
        // about it.
        for (uint64_t n = 0; n < 2; ++n) {
            tscDECODE_PARAMS dp{};
            tscSPEC_LIST list{};
            char entry[TSC_STAGE_MAX_NAME];
            ASSERT_EQ(tsc_pipe_testctl_decode(n, &dp, &list, entry, nullptr), 0);
            EXPECT_EQ(list.stage, n == 0 ? 0u : 4u);
            EXPECT_STREQ(entry, "main");
            EXPECT_EQ(dp.flags & ~0x1000u, 0x2080u);
            EXPECT_EQ(dp.codeSize % 4, 0u);
            EXPECT_EQ(dp.subpass, 0u);
            // Render-target information is handed over for the fragment stage alone.
            EXPECT_EQ(dp.renderTarget != 0, n == 1);
            tscCOMPILE_PARAMS cp{};
            ASSERT_EQ(tsc_pipe_testctl_compile(n, &cp, nullptr, nullptr), 0);
            EXPECT_EQ(cp.version, 10u);
            EXPECT_EQ(cp.options, c.options);
            EXPECT_EQ(cp.optimize, c.optimize);
            EXPECT_NE(cp.context, 0u);
        }
        // A third record must not exist: two stages mean two decodes, and an extra one would show
        // a stage decoded twice or an added stage where none is needed.
        EXPECT_NE(tsc_pipe_testctl_decode(2, nullptr, nullptr, nullptr, nullptr), 0);
        __vk_DestroyPipeline(device, p, nullptr);
    }
}

// The depth-bounds function is linked into stage slot 4, so a pipeline with only a vertex stage
// has no place for it unless a fragment stage is added. With bounds on, slot 4 is filled and two
// stages are decoded; with bounds off nothing is added and one is decoded.
TEST_F(GraphicsPipeline, VertexOnlyWithDepthBoundsGainsTheEmptyFragmentStage) {
    for (VkBool32 bounds : {VK_TRUE, VK_FALSE}) {
        SCOPED_TRACE(bounds ? "bounds tested" : "bounds off");
        tsc_pipe_testctl_reset();
        Info g;
        fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT));
        g.ci.stageCount = 1;
        g.depth.depthBoundsTestEnable = bounds;
        // A new cache for each round, so the first creation has to decode its stages and only the
        // second can find them.
        VkPipelineCacheCreateInfo cci{};
        cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
        VkPipelineCache cache = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreatePipelineCache(device, &cci, nullptr, &cache), VK_SUCCESS);
        VkPipeline p = VK_NULL_HANDLE, again = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &p), VK_SUCCESS);
        EXPECT_EQ(chip(p)->compiledStages[4] != nullptr, bounds == VK_TRUE);
        EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_DECODE), bounds ? 2u : 1u);
        // All from the cache the second time, the added stage too.
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &again),
                  VK_SUCCESS);
        // Two independent signs of a full hit: the pipeline reports that it compiled nothing, and
        // the decode count is the same as after the first creation. The second would catch an
        // added stage that was rebuilt without being reported.
        EXPECT_EQ(__vk_FromHandle<__vkPipeline>(again)->compileRequired, 0u);
        EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_DECODE), bounds ? 2u : 1u);
        __vk_DestroyPipeline(device, p, nullptr);
        __vk_DestroyPipeline(device, again, nullptr);
        __vk_DestroyPipelineCache(device, cache, nullptr);
    }
}

// Follows the running compile count through one cache while single inputs change: 2 for a new
// pipeline, 4 after the sample count changes, still 4 for a repeat, 5 once the vertex stage sees
// push constants, 7 after the subpass index changes. A count too low would mean two different
// inputs share a key, so a pipeline could get code compiled for other state.
TEST_F(GraphicsPipeline, CacheKeyCoversEveryCompileInput) {
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePipelineCache(device, &cci, nullptr, &cache), VK_SUCCESS);
    Info g;
    fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
    VkPipeline p[3] = {};
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &p[0]), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 2u);
    g.multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &p[1]), VK_SUCCESS);
    /* Both stages: the sample count is in the fragment key and, through the
     * compile option word, in every stage's. */
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 4u);
    EXPECT_EQ(__vk_FromHandle<__vkPipeline>(p[1])->compileRequired, 1u);
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &p[2]), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 4u);
    EXPECT_EQ(__vk_FromHandle<__vkPipeline>(p[2])->compileRequired, 0u);
    // Both pipelines share the cached stage shader.
    EXPECT_EQ(chip(p[1])->compiledStages[0], chip(p[2])->compiledStages[0]);
    // The cache keeps the compiled stages after the pipelines using them are gone. The next
    // creation relies on this: its fragment stage, still with four samples, has to be found here
    // for the count to rise by one only. The first array element is reused for it.
    for (VkPipeline q : p)
        __vk_DestroyPipeline(device, q, nullptr);
    // A layout whose push constants the vertex stage sees is another
    // compile input of that stage only.
    const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT, 0, 16};
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.pushConstantRangeCount = 1;
    plci.pPushConstantRanges = &range;
    VkPipelineLayout pushLayout = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &pushLayout), VK_SUCCESS);
    g.ci.layout = pushLayout;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &p[0]), VK_SUCCESS);
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 5u);
    // A value that is no stage slot used here, so the check cannot pass if the record leaves the
    // variable untouched. Compile number 4 is the fifth one, counted from 0, and has to be the
    // vertex stage in slot 0.
    uint32_t stage = 9;
    ASSERT_EQ(tsc_pipe_testctl_compile(4, nullptr, &stage, nullptr), 0);
    EXPECT_EQ(stage, 0u);
    // Another subpass index is an input of every stage.
    g.ci.layout = layout;
    g.ci.subpass = 1;
    VkPipeline q = VK_NULL_HANDLE;
    (void)__vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &q);
    // Only the compile count is judged: five so far plus both stages again gives seven. The result
    // of the creation is ignored because the pass has a single subpass, and the handle may
    // therefore still be null when it is destroyed.
    EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 7u);
    __vk_DestroyPipeline(device, q, nullptr);
    __vk_DestroyPipeline(device, p[0], nullptr);
    __vk_DestroyPipelineLayout(device, pushLayout, nullptr);
    __vk_DestroyPipelineCache(device, cache, nullptr);
}

// Works through the failures from the earliest to the deepest: a refused stage bit, refused
// specialisation data, a failing back-end call, and finally each host allocation in turn. Every
// block checks the error code and that the output handle is null, and from the second block on the
// count of live host blocks is compared with the one before the call.
TEST_F(GraphicsPipeline, FailuresLeaveNothingBehind) {
    const VkRenderPass rp = renderPass(VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_D32_SFLOAT);
    // A compute stage in a graphics pipeline.
    {
        Info g;
        fill(g, rp);
        g.stages[1].stage = VK_SHADER_STAGE_COMPUTE_BIT;
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_ERROR_INCOMPATIBLE_DRIVER);
        EXPECT_EQ(p, VK_NULL_HANDLE);
    }
    // Specialisation entries reaching past the data: refused before the
    // back end would read outside it.
    {
        const float k = 1.0f;
        // The data is 4 bytes long. The first entry covers bytes 0 to 3 and fits; the second
        // starts at offset 2 with size 4, so it would end at 6. One good entry in front shows that
        // all entries are looked at and not just the first.
        const VkSpecializationMapEntry entries[] = {{0, 0, 4}, {1, 2, 4}};
        const VkSpecializationInfo spec{2, entries, 4, &k};
        Info g;
        fill(g, rp);
        g.stages[1].pSpecializationInfo = &spec;
        // Taken as late as possible, after the render pass and the create info exist, so that a
        // difference afterwards can only stem from the failed creation.
        const int64_t live = alloc.live;
        VkPipeline p = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_ERROR_INVALID_SHADER_NV);
        EXPECT_EQ(p, VK_NULL_HANDLE);
        EXPECT_EQ(alloc.live, live);
    }
    // Decode, compile and link failures, with and without a cache.
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePipelineCache(device, &cci, nullptr, &cache), VK_SUCCESS);
    // Each failing call is tried without and with the cache. The expected number of cached stages
    // follows from the order of work: a decode or compile failing on its first call leaves 0
    // entries, on its second call 1, and a failing link 2, as both stages are finished by then.
    // Without a cache nothing is kept.
    for (VkPipelineCache withCache : {static_cast<VkPipelineCache>(VK_NULL_HANDLE), cache}) {
        for (tsc_pipeline_call call : {TSC_PIPE_DECODE, TSC_PIPE_COMPILE, TSC_PIPE_LINK}) {
            for (uint64_t nth : {1u, 2u}) {
                // A creation decodes and compiles twice, once per stage, but links once, so there
                // is no second link to fail.
                if (call == TSC_PIPE_LINK && nth == 2)
                    continue;
                SCOPED_TRACE(std::to_string(call) + "/" + std::to_string(nth));
                // The cache is emptied from the inside, so that each round starts with both stages
                // missing. Clearing the table releases the entries but the entry counter is a
                // field of its own and is set to 0 separately, as the check below reads it.
                __vkPipelineCache *c = __vk_FromHandle<__vkPipelineCache>(cache);
                __vk_utils_hashClear(&c->allocator, c->table);
                c->entryCount = 0;
                tsc_pipe_testctl_reset();
                tsc_pipe_testctl_fail(call, nth);
                Info g;
                fill(g, rp);
                // Turns the creation into one with two library functions, the colour conversion
                // for the 16-bit format and the depth-bounds test, so the failures also pass
                // through the code that builds those link entries.
                g.depth.depthBoundsTestEnable = VK_TRUE;
                const int64_t live = alloc.live;
                VkPipeline p = VK_NULL_HANDLE;
                EXPECT_EQ(__vk_CreateGraphicsPipelines(device, withCache, 1, &g.ci, nullptr, &p),
                          VK_ERROR_INVALID_SHADER_NV);
                EXPECT_EQ(p, VK_NULL_HANDLE);
                // Stages compiled before the failure stay in the cache;
                // without them nothing of the creation is left.
                EXPECT_EQ(c->entryCount, withCache == VK_NULL_HANDLE ? 0u
                                         : call == TSC_PIPE_LINK     ? 2u
                                                                     : nth - 1);
                // The cached stages are live allocations of the device as well. They have to go
                // before the count is compared with the value from before the creation, which was
                // also taken with an empty table.
                __vk_utils_hashClear(&c->allocator, c->table);
                EXPECT_EQ(alloc.live, live);
                // The cache's mutex is free: a creation through it works.
                if (withCache != VK_NULL_HANDLE) {
                    // An ordinal of 0 disarms the failure. The creation that follows would hang if
                    // the failed one had returned while still holding the cache's lock.
                    tsc_pipe_testctl_fail(call, 0);
                    ASSERT_EQ(
                        __vk_CreateGraphicsPipelines(device, withCache, 1, &g.ci, nullptr, &p),
                        VK_SUCCESS);
                    __vk_DestroyPipeline(device, p, nullptr);
                }
            }
        }
    }
    // Every host allocation of a creation (with converted attachment, depth
    // bounds and a dynamic topology) in turn.
    tsc_pipe_testctl_reset();
    // Makes allocation number n fail, for n = 1, 2, 3 and so on, until a creation succeeds.
    // Success means that n is larger than the number of allocations made, so each of them has
    // failed once. The limit of 200 only keeps the loop finite, and the check of created after it
    // tells the two endings apart.
    bool created = false;
    for (int64_t n = 1; n < 200 && !created; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        __vkPipelineCache *c = __vk_FromHandle<__vkPipelineCache>(cache);
        // Without this, stages cached by an earlier round would be found again, the creation would
        // take a shorter path, and n would no longer refer to the same allocation from round to
        // round.
        __vk_utils_hashClear(&c->allocator, c->table);
        Info g;
        fill(g, rp);
        g.depth.depthBoundsTestEnable = VK_TRUE;
        g.dynamics[0] = VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY;
        g.dynamic.dynamicStateCount = 1;
        const int64_t live = alloc.live;
        // The call counter restarts just before the creation so that n counts its allocations and
        // not those made while setting up. The failure is switched off again straight after the
        // call, before destroying or clearing can meet it.
        alloc.calls = 0;
        alloc.failAt = n;
        VkPipeline p = VK_NULL_HANDLE;
        const VkResult r = __vk_CreateGraphicsPipelines(device, cache, 1, &g.ci, nullptr, &p);
        alloc.failAt = 0;
        if (r == VK_SUCCESS) {
            created = true;
            __vk_DestroyPipeline(device, p, nullptr);
            continue;
        }
        EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(p, VK_NULL_HANDLE);
        // Stages that were compiled before the failing allocation may legitimately sit in the
        // cache. Once they are cleared, neither host blocks nor shaders nor programs of the
        // attempt may remain.
        __vk_utils_hashClear(&c->allocator, c->table);
        EXPECT_EQ(alloc.live, live);
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
        EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
    }
    EXPECT_TRUE(created);
    __vk_DestroyPipelineCache(device, cache, nullptr);
}

// Allocation callbacks that count live blocks under a lock, for a device
// that allocates on several threads at once.
struct LockedAllocator {
    // Guards live, which callbacks on several threads change. The structure hands its own address
    // to the driver as user data, so it has to stay where it is and outlive the device created
    // with it; the mutex already prevents copies and moves.
    std::mutex lock;
    int64_t live = 0;
    VkAllocationCallbacks callbacks{};
    LockedAllocator() {
        // The lambdas capture nothing, as only such lambdas convert to the plain function pointers
        // that Vulkan takes. They find their object again through this pointer, passed back as the
        // first argument.
        callbacks.pUserData = this;
        callbacks.pfnAllocation = [](void *user, size_t size, size_t align,
                                     VkSystemAllocationScope) -> void * {
            // Alignments under 8 are raised to 8 and sizes rounded up to a multiple of 8: a
            // request for 13 bytes becomes (13 + 7) with the low three bits cleared, which is 16.
            void *p = std::aligned_alloc(align < 8 ? 8 : align, (size + 7) & ~size_t(7));
            auto *self = static_cast<LockedAllocator *>(user);
            std::lock_guard<std::mutex> guard(self->lock);
            // Adds 1 for a block and 0 for a failed allocation. The free callback returns early on
            // null in the same way, so the two sides stay in balance.
            self->live += p != nullptr;
            return p;
        };
        callbacks.pfnFree = [](void *user, void *p) {
            if (p == nullptr)
                return;
            auto *self = static_cast<LockedAllocator *>(user);
            {
                // The lock covers the counter alone; the block is released after the scope ends,
                // so threads do not wait for each other's free.
                std::lock_guard<std::mutex> guard(self->lock);
                --self->live;
            }
            std::free(p);
        };
    }
};

// One pipeline cache shared by many threads at once, as an application
// warming up its pipelines on workers: each thread creates pipelines
// through it (its fragment stages of a few specialisations, so threads miss
// the same keys at once), writes its data, makes a cache of its own from
// that data, merges the shared cache into its own and its own into the
// shared one, creates the same pipeline from its own cache (every stage
// found there), and destroys what it made. Every creation works, every
// blob is self-consistent, the shared cache ends with one entry per key,
// and nothing is left (the fixture checks the back end's live shaders). The
// threads use a device of their own, whose allocator counts under a lock.
TEST_F(GraphicsPipeline, OneCacheSharedByManyThreadsCreatingMergingAndDestroying) {
    // Initialised on the main thread before any worker starts. The workers themselves use only the
    // modules made from these words.
    static const std::vector<uint32_t> vw = glslToSpirv(kVertex, "vert");
    static const std::vector<uint32_t> fw = glslToSpirv(kFragment, "frag");
    // Declared before the device, whose creation takes its callbacks, and alive until after the
    // device is destroyed, since the final count is read from it.
    LockedAllocator memory;
    VkDevice shared = VK_NULL_HANDLE;
    {
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        ASSERT_EQ(__vk_CreateDevice(physical, &ci, &memory.callbacks, &shared), VK_SUCCESS);
    }
    VkShaderModule modules[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint32_t> &w = i == 0 ? vw : fw;
        VkShaderModuleCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        ci.codeSize = w.size() * 4;
        ci.pCode = w.data();
        ASSERT_EQ(__vk_CreateShaderModule(shared, &ci, nullptr, &modules[i]), VK_SUCCESS);
    }
    VkPipelineLayout sharedLayout = VK_NULL_HANDLE;
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    ASSERT_EQ(__vk_CreatePipelineLayout(shared, &plci, nullptr, &sharedLayout), VK_SUCCESS);
    VkAttachmentDescription target{};
    target.format = VK_FORMAT_R8G8B8A8_UNORM;
    target.samples = VK_SAMPLE_COUNT_1_BIT;
    target.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
    const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &color;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &target;
    rci.subpassCount = 1;
    rci.pSubpasses = &sp;
    VkRenderPass pass = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateRenderPass(shared, &rci, nullptr, &pass), VK_SUCCESS);
    VkPipelineCacheCreateInfo cci{};
    cci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    VkPipelineCache cache = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreatePipelineCache(shared, &cci, nullptr, &cache), VK_SUCCESS);

    /* Compiles take a little while, so misses of one key overlap. */
    tsc_pipe_testctl_set_compile_time(200);
    // Six threads with four rounds each make 24 passes over three keys, so each key is wanted many
    // times, and by at least two threads in every round.
    constexpr uint32_t kThreads = 6, kRounds = 4, kKeys = 3;
    std::mutex mergeInto; /* merges into the shared cache, one at a time */
    // The body runs on several threads at once. It captures by reference but changes only its own
    // locals, the shared cache and the back end. A failed ASSERT returns from this lambda only: it
    // ends that thread's work, and the others carry on to the join.
    auto work = [&](uint32_t t) {
        for (uint32_t round = 0; round < kRounds; ++round) {
            // Spreads the keys so that threads collide and also move on. In round 0, threads 0 and
            // 3 both use key 0, 1 and 4 key 1, 2 and 5 key 2; over its four rounds thread 1 uses
            // 1, 2, 0, 1.
            const uint32_t salt = (t + round) % kKeys;
            // The fragment shader declares no constant 100, so the compiled code does not depend
            // on the value. The specialisation data is still part of the cache key, and that is
            // what gives three separate fragment entries.
            const VkSpecializationMapEntry entry{100, 0, 4};
            const VkSpecializationInfo spec{1, &entry, 4, &salt};
            Info g;
            fill(g, pass);
            // fill() has put in the fixture's modules and layout, which belong to another device.
            // All three must be replaced by objects of the shared device; the depth state is
            // dropped too, as the pass has no depth attachment.
            g.stages[0].module = modules[0];
            g.stages[1].module = modules[1];
            g.stages[1].pSpecializationInfo = &spec;
            g.ci.layout = sharedLayout;
            g.ci.pDepthStencilState = nullptr;
            VkPipeline first = VK_NULL_HANDLE;
            ASSERT_EQ(__vk_CreateGraphicsPipelines(shared, cache, 1, &g.ci, nullptr, &first),
                      VK_SUCCESS);
            size_t size = 0;
            ASSERT_EQ(__vk_GetPipelineCacheData(shared, cache, &size, nullptr), VK_SUCCESS);
            // Other threads may add entries between the size query and the write, so the buffer
            // gets 4096 bytes on top. The size goes in as the capacity and comes back as the
            // number of bytes written, which is then the length to trust.
            std::vector<uint8_t> blob(size + 4096);
            size = blob.size();
            ASSERT_EQ(__vk_GetPipelineCacheData(shared, cache, &size, blob.data()), VK_SUCCESS);
            uint64_t total = 0;
            uint32_t entries = 0;
            // The data holds its total length in the 8 bytes at offset 48 and the number of
            // entries in the 4 bytes at offset 56. If the cache were written out while another
            // thread inserts into it, one of them would disagree with the size returned here or
            // with the number of entries loaded below.
            std::memcpy(&total, &blob[48], 8);
            std::memcpy(&entries, &blob[56], 4);
            EXPECT_EQ(total, size);
            VkPipelineCacheCreateInfo own{};
            own.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
            own.initialDataSize = size;
            own.pInitialData = blob.data();
            VkPipelineCache mine = VK_NULL_HANDLE;
            ASSERT_EQ(__vk_CreatePipelineCache(shared, &own, nullptr, &mine), VK_SUCCESS);
            EXPECT_EQ(__vk_FromHandle<__vkPipelineCache>(mine)->entryCount, entries)
                << "the data loads whole";
            // Vulkan requires the caller to synchronise the destination of a merge, not its
            // sources. This destination belongs to the thread, so no lock is needed although the
            // source is being changed by others. In the opposite direction the shared cache is the
            // destination and the mutex is taken.
            EXPECT_EQ(__vk_MergePipelineCaches(shared, mine, 1, &cache), VK_SUCCESS);
            {
                std::lock_guard<std::mutex> guard(mergeInto);
                EXPECT_EQ(__vk_MergePipelineCaches(shared, cache, 1, &mine), VK_SUCCESS);
            }
            VkPipeline second = VK_NULL_HANDLE;
            // The data was written after the first pipeline had been created, so both of its
            // stages are in it. This creation must therefore find them in the thread's own cache,
            // even if the merge had added nothing.
            ASSERT_EQ(__vk_CreateGraphicsPipelines(shared, mine, 1, &g.ci, nullptr, &second),
                      VK_SUCCESS);
            EXPECT_EQ(__vk_FromHandle<__vkPipeline>(second)->compileRequired, 0u)
                << "every stage was in the thread's own cache";
            __vk_DestroyPipeline(shared, second, nullptr);
            __vk_DestroyPipelineCache(shared, mine, nullptr);
            __vk_DestroyPipeline(shared, first, nullptr);
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t);
    for (std::thread &th : threads)
        th.join();
    tsc_pipe_testctl_set_compile_time(0);
    /* One vertex stage and a fragment stage per specialisation. */
    EXPECT_EQ(__vk_FromHandle<__vkPipelineCache>(cache)->entryCount, 1u + kKeys);
    // A lower bound only: two threads that miss the same key at the same time may each compile it,
    // while the cache keeps one entry. Four distinct stages need at least four compiles.
    EXPECT_GE(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 1u + kKeys);
    __vk_DestroyPipelineCache(shared, cache, nullptr);
    __vk_DestroyRenderPass(shared, pass, nullptr);
    __vk_DestroyPipelineLayout(shared, sharedLayout, nullptr);
    for (VkShaderModule m : modules)
        __vk_DestroyShaderModule(shared, m, nullptr);
    __vk_DestroyDevice(shared, nullptr);
    EXPECT_EQ(memory.live, 0);
}

// The same, with the pipeline's own allocation callbacks and no cache: every
// host allocation failing in turn leaves nothing in either allocator.
TEST_F(GraphicsPipeline, FailuresThroughThePipelineCallbacksLeaveNothingBehind) {
    // The 16-bit format makes the creation build a colour conversion entry. The pass is created
    // through the device's allocator before any count is taken, so it does not disturb the
    // comparison below.
    const VkRenderPass rp = renderPass(VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_D32_SFLOAT);
    tsc_pipe_testctl_reset();
    icdtest::CountingAllocator own;
    bool created = false;
    for (int64_t n = 1; n < 200 && !created; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Info g;
        fill(g, rp);
        // Two allocators are watched: the one passed to the creation has to return to zero, the
        // device's to the value it had. A block taken from one and released through the other
        // would unbalance both.
        const int64_t live = alloc.live;
        own.calls = 0;
        own.failAt = n;
        VkPipeline p = VK_NULL_HANDLE;
        const VkResult r =
            __vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, &own.callbacks, &p);
        own.failAt = 0;
        if (r == VK_SUCCESS) {
            created = true;
            // A pipeline has to be destroyed with callbacks compatible with those it was created
            // with, so the same structure is passed again; own.live is read only after that.
            __vk_DestroyPipeline(device, p, &own.callbacks);
            EXPECT_EQ(own.live, 0);
            continue;
        }
        EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY);
        EXPECT_EQ(p, VK_NULL_HANDLE);
        EXPECT_EQ(own.live, 0);
        EXPECT_EQ(alloc.live, live);
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
        EXPECT_EQ(tsc_testctl_live_program_allocations(), 0);
    }
    EXPECT_TRUE(created);
}

// The link result is prescribed with 40 as its first value, the base of the output registers. The
// single attachment needs conversion and has location 0, so it must end up with register 40 + 0. A
// second attachment at location 1 would not be covered by this.
TEST_F(GraphicsPipeline, ConvertedAttachmentTakesItsOutputRegister) {
    tsc_pipe_testctl_set_link_values(40, 3, 0, 0x10);
    Info g;
    fill(g, renderPass(VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_UNDEFINED));
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
              VK_SUCCESS);
    const varno5_pipeline *vp = chip(p);
    EXPECT_EQ(vp->convertedAttachments, 1u);
    EXPECT_EQ(vp->attachments[0].outputRegister, 40u); /* base + location 0 */
    EXPECT_EQ(vp->descriptorWordCacheLength, 18u);
    ASSERT_NE(vp->descriptorWordCache, nullptr);
    EXPECT_EQ(vp->currentProgram->stageFlag, 1u);
    __vk_DestroyPipeline(device, p, nullptr);
}

} // namespace

namespace {

/* A pipeline layout of one set of the bindings and the ranges. */
VkPipelineLayout makeLayout(VkDevice device, std::vector<VkDescriptorSetLayoutBinding> bindings,
                            std::vector<VkPushConstantRange> ranges, VkDescriptorSetLayout *set) {
    // The set layout is handed back through the last parameter and belongs to the caller, as does
    // the returned pipeline layout; both have to be destroyed by the test. The vectors are
    // parameters by value, so the pointers into them hold until both creation calls have returned.
    // Empty ranges simply give a count of 0.
    VkDescriptorSetLayoutCreateInfo sci{};
    sci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    sci.bindingCount = static_cast<uint32_t>(bindings.size());
    sci.pBindings = bindings.data();
    EXPECT_EQ(__vk_CreateDescriptorSetLayout(device, &sci, nullptr, set), VK_SUCCESS);
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = set;
    plci.pushConstantRangeCount = static_cast<uint32_t>(ranges.size());
    plci.pPushConstantRanges = ranges.data();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
    return layout;
}

// Compares two views of one layout. The pipeline keeps everything, including a push-constant range
// for a geometry stage that it does not have, while each stage's decode is given only the bindings
// and ranges whose stage flags include it.
TEST_F(GraphicsPipeline, ResourceLayoutsOfThePipelineAndOfEachStage) {
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayout set = VK_NULL_HANDLE;
    const VkPipelineLayout pl = makeLayout(
        device,
        {{0, VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK, 16, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
         {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
        {{vf, 0, 16}, {VK_SHADER_STAGE_GEOMETRY_BIT, 16, 16}}, &set);
    Info g;
    fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
    g.ci.layout = pl;
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
              VK_SUCCESS);
    const varno5_pipeline *vp = chip(p);
    ASSERT_NE(vp->resourceLayout, nullptr);
    ASSERT_EQ(vp->resourceLayout->setCount, 1u);
    ASSERT_EQ(vp->resourceLayout->sets[0].bindingCount, 2u);
    EXPECT_EQ(vp->resourceLayout->sets[0].bindings[0].type, 6u); /* inline block as uniform */
    EXPECT_EQ(vp->resourceLayout->sets[0].bindings[0].count, 16u);
    ASSERT_EQ(vp->resourceLayout->rangeCount, 2u);
    EXPECT_EQ(vp->resourceLayout->ranges[1].offset, 16u);
    EXPECT_EQ(vp->resourceLayout->ranges[1].stageFlags, VK_SHADER_STAGE_GEOMETRY_BIT);
    // The vertex stage sees the block and the first range, the fragment
    // stage the samplers and the first range; neither sees the geometry one.
    struct Want {
        tscSTAGE_BINDING binding;
    } want[2] = {{{6, 0, 0, 16}}, {{1, 0, 1, 2}}};
    for (uint64_t n = 0; n < 2; ++n) {
        tscSTAGE_BINDING b[4];
        tscSTAGE_RANGE r[4];
        // The arrays have room for more than the one binding and one range expected, so a stage
        // that is given too much is reported by its count.
        uint32_t nb = 0, nr = 0;
        ASSERT_EQ(tsc_pipe_testctl_decode_layout(n, b, 4, &nb, r, 4, &nr), 0);
        ASSERT_EQ(nb, 1u);
        EXPECT_EQ(std::memcmp(&b[0], &want[n].binding, sizeof b[0]), 0);
        ASSERT_EQ(nr, 1u);
        EXPECT_EQ(r[0].offset, 0u);
        EXPECT_EQ(r[0].size, 16u);
    }
    // The set has descriptors: it is a key item, so the pipeline patches.
    EXPECT_EQ(vp->elementCounts[0], 3u);
    // One set in use gives mask 1, the bit of set 0. The combined image samplers bring sampler
    // pairs for that set; since it contains no storage image and no texel buffer, the
    // corresponding fields stay null or 0.
    EXPECT_EQ(vp->setMask, 1u);
    EXPECT_EQ(vp->keyItemCount, 1u);
    EXPECT_NE(vp->variantTable, nullptr);
    EXPECT_NE(vp->samplerPairs[0], nullptr);
    EXPECT_EQ(vp->storageImageCodes[0], nullptr);
    EXPECT_EQ(vp->texelBufferFlag, 0u);
    __vk_DestroyPipeline(device, p, nullptr);
    // The pipeline goes first, then the layout it was made with, then the set layout that the
    // pipeline layout was built from.
    __vk_DestroyPipelineLayout(device, pl, nullptr);
    __vk_DestroyDescriptorSetLayout(device, set, nullptr);
}

/* Selects the variant of a graphics pipeline for a command buffer whose
 * dynamic state is set by set(). */
struct Selection {
    const varno5_tscprogram_instance *program;
    // Number of links made since the last reset, read after the selection. The newest link record
    // therefore has the number links - 1, and an unchanged count between two selections means that
    // an existing variant was reused.
    uint64_t links;
};

// Selects variants for one pipeline under changing dynamic state and watches the links: the first
// selection is inspected for its library functions, a new topology needs another link, going back
// to the first state needs none, and a new depth-bounds range needs one more.
TEST_F(GraphicsPipeline, DynamicTopologyAndDepthBoundsSelectTheirOwnVariants) {
    __vkCommandBuffer *cb = commandBuffer();
    ASSERT_NE(cb, nullptr);
    Info g;
    fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_D32_SFLOAT));
    g.dynamics[0] = VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY;
    g.dynamics[1] = VK_DYNAMIC_STATE_DEPTH_BOUNDS;
    g.dynamic.dynamicStateCount = 2;
    g.depth.depthBoundsTestEnable = VK_TRUE;
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
              VK_SUCCESS);
    __vkPipeline *pipe = __vk_FromHandle<__vkPipeline>(p);
    ASSERT_EQ(chip(p)->keyItemCount, 3u) << "two topology items and the depth-bounds item";
    // Sets the command buffer's dynamic values, lets the patching choose a program for them and
    // returns that program with the link count. The bound-program slot is both input and output
    // and keeps its content from call to call, as it would between two draws. The program remains
    // owned by the pipeline.
    auto select = [&](VkPrimitiveTopology t, float lo, float hi) {
        cb->dynamic.primitiveTopology = t;
        cb->dynamic.minDepthBounds = lo;
        cb->dynamic.maxDepthBounds = hi;
        auto **program =
            reinterpret_cast<varno5_tscprogram_instance **>(&cb->chip->boundProgram[0]);
        uint32_t switched = 0;
        EXPECT_EQ(varno5_patch_pipeline(cb, pipe, &cb->descriptors[0], program, &switched),
                  VK_SUCCESS);
        return Selection{*program, tsc_pipe_testctl_calls(TSC_PIPE_LINK)};
    };
    // A triangle topology calls for no library function, so this variant's link holds the
    // depth-bounds entry alone.
    const Selection triangles = select(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0.25f, 0.75f);
    const uint64_t link = triangles.links - 1;
    uint32_t count = 0;
    tscLIBRARY_LINK entries[4] = {};
    ASSERT_EQ(tsc_pipe_testctl_link(link, nullptr, entries, 4, &count), 0);
    ASSERT_EQ(count, 1u) << "the depth-bounds function alone";
    EXPECT_EQ(entries[0].mode, 4u);
    EXPECT_STREQ(tsc_pipe_testctl_link_name(link, 0, -1), "_tlm_do_depthBoundTest");
    EXPECT_STREQ(tsc_pipe_testctl_link_name(link, 0, 0), "minDepthBound");
    // Reads the two parameters of link entry e back as floats, minimum first. The bytes are copied
    // unchanged all the way, so even values such as 0.1f, which has no exact binary form, may be
    // compared for equality.
    auto bounds = [](uint64_t n, uint32_t e) {
        tscLINK_PARAM lo{}, hi{};
        EXPECT_EQ(tsc_pipe_testctl_link_param(n, e, 0, &lo), 0);
        EXPECT_EQ(tsc_pipe_testctl_link_param(n, e, 1, &hi), 0);
        EXPECT_EQ(lo.type, 2u);
        float v[2];
        std::memcpy(&v[0], lo.value, 4);
        std::memcpy(&v[1], hi.value, 4);
        return std::vector<float>{v[0], v[1]};
    };
    EXPECT_EQ(bounds(link, 0), (std::vector<float>{0.25f, 0.75f}));
    // The topology entry comes before the depth-bounds entry, which is still needed, hence two
    // entries and mode 6 in front.
    const Selection lines = select(VK_PRIMITIVE_TOPOLOGY_LINE_LIST, 0.25f, 0.75f);
    EXPECT_NE(lines.program, triangles.program);
    ASSERT_EQ(tsc_pipe_testctl_link(lines.links - 1, nullptr, entries, 4, &count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[0].mode, 6u) << "the line list links the non-triangle function";
    EXPECT_EQ(select(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0.25f, 0.75f).program, triangles.program)
        << "back to the triangle list: a table hit";
    const Selection other = select(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0.1f, 0.9f);
    EXPECT_NE(other.program, triangles.program) << "another depth-bounds range";
    // Exactly one link more than after the line list, although two selections have taken place
    // since. This is what proves that returning to the triangle list found its variant in the
    // table and did not link again.
    EXPECT_EQ(other.links, lines.links + 1);
    EXPECT_EQ(bounds(other.links - 1, 0), (std::vector<float>{0.1f, 0.9f}));
    __vk_DestroyPipeline(device, p, nullptr);
}

// The flag depends on the layout alone: the pipelines here have no geometry stage, yet the first
// case sets it. A texel buffer visible to another stage clears it, as does a storage buffer in the
// same set, even one that only the geometry stage sees.
TEST_F(GraphicsPipeline, TexelBufferFlagWantsGeometryOnlyTexelBuffersAndNoStorageBuffer) {
    const VkShaderStageFlags geom = VK_SHADER_STAGE_GEOMETRY_BIT;
    const VkDescriptorSetLayoutBinding texelGeom{0, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1,
                                                 geom, nullptr};
    const VkDescriptorSetLayoutBinding texelVert{1, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1,
                                                 VK_SHADER_STAGE_VERTEX_BIT, nullptr};
    const VkDescriptorSetLayoutBinding storage{2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, geom,
                                               nullptr};
    const struct {
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        uint32_t flag;
    } cases[] = {
        {{texelGeom}, 1},
        {{texelGeom, texelVert}, 0},
        {{texelGeom, storage}, 0},
        {{storage}, 0},
    };
    for (const auto &c : cases) {
        VkDescriptorSetLayout set = VK_NULL_HANDLE;
        const VkPipelineLayout pl = makeLayout(device, c.bindings, {}, &set);
        Info g;
        fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
        g.ci.layout = pl;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        // The number of bindings is printed to tell the cases apart, since they carry no names.
        EXPECT_EQ(chip(p)->texelBufferFlag, c.flag) << c.bindings.size();
        __vk_DestroyPipeline(device, p, nullptr);
        __vk_DestroyPipelineLayout(device, pl, nullptr);
        __vk_DestroyDescriptorSetLayout(device, set, nullptr);
    }
}

} // namespace

namespace {

/* One instance and device of its own, for a thread. */
struct ThreadDevice {
    // Each device has its own counter. Once make() is done only one thread uses the device, so the
    // counter is never changed from two threads at once.
    icdtest::CountingAllocator alloc;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkShaderModule vs = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;

    // Returns nothing so that the ASSERT macros can be used; they leave this function only, and
    // the caller goes on. A null app creates an instance without application information, which is
    // how the ordinary application of the test is represented.
    void make(const VkApplicationInfo *app, const std::vector<uint32_t> &words) {
        VkInstanceCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        ici.pApplicationInfo = app;
        ASSERT_EQ(__vk_CreateInstance(&ici, nullptr, &instance), VK_SUCCESS);
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        uint32_t n = 1;
        // Greater or equal on purpose: with room for one device, an instance that has several
        // answers VK_INCOMPLETE, which is positive, whereas errors are negative.
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS);
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        ASSERT_EQ(__vk_CreateDevice(pd, &ci, &alloc.callbacks, &device), VK_SUCCESS);
        VkShaderModuleCreateInfo mci{};
        mci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        mci.codeSize = words.size() * 4;
        mci.pCode = words.data();
        ASSERT_EQ(__vk_CreateShaderModule(device, &mci, nullptr, &vs), VK_SUCCESS);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
    }
    /* Creates and destroys vertex-only pipelines; false on a failure. */
    bool run(uint32_t count) {
        VkPipelineShaderStageCreateInfo stage{};
        stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stage.stage = VK_SHADER_STAGE_VERTEX_BIT;
        stage.module = vs;
        stage.pName = "main";
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        // With rasterisation discarded, a pipeline may be made of a vertex stage alone, without
        // multisample, depth or blend state. Each creation then compiles exactly one stage, which
        // the compile counts of the test depend on.
        raster.rasterizerDiscardEnable = VK_TRUE;
        raster.lineWidth = 1.0f;
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        // Takes the place of a render pass: with no attachments listed and no renderPass set, the
        // pipeline is for dynamic rendering without any target.
        VkPipelineRenderingCreateInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        VkGraphicsPipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.pNext = &rendering;
        ci.stageCount = 1;
        ci.pStages = &stage;
        ci.pInputAssemblyState = &assembly;
        ci.pRasterizationState = &raster;
        ci.layout = layout;
        // No cache is passed, so each iteration compiles its stage again; with a cache only the
        // first would, and the threads would hardly meet in the compiler.
        for (uint32_t i = 0; i < count; ++i) {
            VkPipeline p = VK_NULL_HANDLE;
            if (__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &p) !=
                VK_SUCCESS)
                return false;
            __vk_DestroyPipeline(device, p, nullptr);
        }
        return true;
    }
    // The live count is read after the device and the instance are gone. Only the device was
    // created with the counting callbacks, so it is the device and its objects that have to be
    // back at zero.
    void destroy() {
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        __vk_DestroyShaderModule(device, vs, nullptr);
        __vk_DestroyDevice(device, nullptr);
        __vk_DestroyInstance(instance, nullptr);
        EXPECT_EQ(alloc.live, 0);
    }
};

// The compile option that one application's compiles need on this chip is
// process-wide in the back end: a compile of another application running at
// the same time must never see it.
/* Devices on a chip whose compiles for application 117 take the option. */
class CompileOption : public icdtest::StandInTest {
  protected:
    // The chip rows have to be chosen before an instance enumerates its devices. The test creates
    // its instances in its body, after this has run.
    void SetUp() override {
        icdtest::StandInTest::SetUp();
        ASSERT_EQ(kal_gpu_testctl_set_chip_rows(12, 1), 0); /* M1 revision R4 */
    }
};

// Two threads compile at the same time on separate devices, one for application 117 and one for no
// known application. Afterwards each compile record is checked for the option bits that were in
// force while it ran: 0x40000 for the first, 0 for the other.
TEST_F(CompileOption, NeverLeaksIntoAConcurrentCompile) {
    static const std::vector<uint32_t> vw = glslToSpirv(kVertex, "vert");
    VkApplicationInfo racer{};
    racer.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    racer.pApplicationName = "PhotonRacer";
    racer.apiVersion = VK_API_VERSION_1_3;
    ThreadDevice toggling, plain;
    toggling.make(&racer, vw);
    plain.make(nullptr, vw);
    // The application is recognised by its name, so this and the two chip checks make sure that
    // the conditions for the option hold. If one did not, the option would never be set and the
    // test would have nothing to show.
    ASSERT_EQ(__vki_DeviceApplicationId(__vk_FromHandle<__vkDevice>(toggling.device)), 117u);
    const __vkChipIdentity &id =
        __vk_FromHandle<__vkDevice>(toggling.device)->physicalDevice->chip3d;
    ASSERT_EQ(id.model, QX_CHIP_MODEL_M1);
    ASSERT_EQ(id.revision, QX_CHIP_REV_R4);
    // The reset comes after both devices are made, so that the records counted below begin with
    // the compiles of the two threads.
    tsc_pipe_testctl_reset();
    tsc_pipe_testctl_set_compile_time(300);
    constexpr uint32_t kEach = 40;
    // Each flag is written by one thread and read after its join, which orders the two accesses,
    // so plain bools are enough.
    bool okA = false, okB = false;
    std::thread a([&] { okA = toggling.run(kEach); });
    std::thread b([&] { okB = plain.run(kEach); });
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    uint32_t seen[2] = {};
    tscCOMPILE_PARAMS cp{};
    uint64_t bits = 0;
    // The records of both threads are interleaved in an unknown order, so each is assigned by the
    // application id it carries. The loop ends at the first number without a record. The bool
    // serves as index: 0 counts the plain compiles and 1 the others, and both have to reach 40.
    for (uint64_t n = 0; tsc_pipe_testctl_compile(n, &cp, nullptr, &bits) == 0; ++n) {
        const bool racing = cp.applicationId == 117;
        EXPECT_EQ(bits, racing ? 0x40000u : 0u) << "compile " << n;
        ++seen[racing];
    }
    EXPECT_EQ(seen[0], kEach);
    EXPECT_EQ(seen[1], kEach);
    toggling.destroy();
    plain.destroy();
}

/* The state loads of a word stream, in order: (register, values). */
std::vector<std::pair<uint32_t, std::vector<uint32_t>>> loadsOf(const uint32_t *words,
                                                                uint32_t count) {
    // A command takes at least one word, so there can be no more commands than words. The extra
    // element keeps the array non-empty for a stream of length 0. If decoding fails, the position
    // of the bad word is printed and the commands decoded so far are still returned.
    std::vector<kal_cmd> cmds(count + 1);
    size_t decoded = 0, at = 0;
    EXPECT_EQ(
        kal_cmdstream_decode(words, count, nullptr, 0, cmds.data(), cmds.size(), &decoded, &at),
        KAL_CMDSTREAM_OK)
        << "at word " << at;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
    for (size_t i = 0; i < decoded; ++i)
        if (cmds[i].opcode == HW_CMD_LOAD_STATE)
            out.push_back(
                {cmds[i].reg, std::vector<uint32_t>(words + cmds[i].offset + 1,
                                                    words + cmds[i].offset + 1 + cmds[i].count)});
    return out;
}

/* The values loaded into reg, in order. */
std::vector<uint32_t> valuesOf(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &l,
                               uint32_t reg) {
    // Matches on the first register of a load only. A load of several values that begins at reg
    // contributes all of them, while one that begins lower and runs across reg contributes none.
    // An empty result therefore means that no load starts at this register.
    std::vector<uint32_t> out;
    for (const auto &e : l)
        if (e.first == reg)
            out.insert(out.end(), e.second.begin(), e.second.end());
    return out;
}

/* Program fields of a test: neutral except what a case sets. */
tscPROGRAM_FIELDS fields() {
    return tsc_pipe_testctl_neutral_fields();
}

// The program fields are fixed apart from a few flags, so the expected words can be worked out by
// hand. One sample leaves address 0x1200 and control 5 untouched. Four samples raise control to 6
// and use the low address bits: 0x1201 normally, 0x1202 when sample flag 0x4 is set.
TEST_F(GraphicsPipeline, InstanceWordsFollowTheProgramAndTheSampleCount) {
    struct Case {
        const char *name;
        VkSampleCountFlagBits samples;
        uint32_t sampleFlags, inputFlags, placement0;
        // Negative means that the program has no sample mask register. With register 7 the placed
        // field becomes 1 although placement0 is 0, so either of the two is enough to set it.
        int32_t sampleMaskRegister;
        uint32_t address;
        // The program control word's fields.
        uint32_t control, inputs, placed;
    };
    const uint32_t all = HW_SH_PROGRAM_CONTROL_BITS_12_8_ALL;
    // Program address 0x1200, control 5, 9 registers, depth register 0x33.
    const Case cases[] = {
        {"single sample", VK_SAMPLE_COUNT_1_BIT, 0xC, 0, 0, -1, 0x1200, 5, all, 0},
        {"four samples, per-sample flags", VK_SAMPLE_COUNT_4_BIT, 0x4, 0, 0, -1, 0x1202, 6, all, 0},
        {"four samples", VK_SAMPLE_COUNT_4_BIT, 0x0, 0, 0, -1, 0x1201, 6, all, 0},
        {"inputs flagged, placed", VK_SAMPLE_COUNT_1_BIT, 0, 0x10, 1, -1, 0x1200, 5, 0, 1},
        {"sample mask register", VK_SAMPLE_COUNT_1_BIT, 0, 0, 0, 7, 0x1200, 5, all, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tscPROGRAM_FIELDS f = fields();
        f.programAddress = 0x1200;
        f.control = 5;
        f.registerCount = 9;
        f.depthRegister = 0x33;
        f.sampleFlags = c.sampleFlags;
        f.inputFlags = c.inputFlags;
        f.placement0 = c.placement0;
        f.sampleMaskRegister = c.sampleMaskRegister;
        // Must precede the creation, because the instance words are made from the fields of the
        // link that the creation performs.
        tsc_pipe_testctl_set_program_fields(&f);
        Info g;
        fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
        g.multisample.rasterizationSamples = c.samples;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        const varno5_tscprogram_instance *prog = chip(p)->masterProgram;
        const auto loads = loadsOf(prog->instanceStates, prog->instanceStateCount);
        // Comparing with a one-element list also demands that the address is loaded exactly once.
        EXPECT_EQ(valuesOf(loads, HW_SH_PROGRAM_ADDRESS), std::vector<uint32_t>{c.address});
        // No depth attachment: the depth-stage flag is set, the register 0.
        EXPECT_EQ(valuesOf(loads, HW_PE_DEPTH_REGISTER), std::vector<uint32_t>{0});
        // Without the extended program flags the placement-value bits stay 0.
        const uint32_t control =
            hw_sh_program_control_control(c.control) | hw_sh_program_control_bits_12_8(c.inputs) |
            hw_sh_program_control_register_count(9) | hw_sh_program_control_placed(c.placed);
        const std::vector<uint32_t> got = valuesOf(loads, HW_SH_PROGRAM_CONTROL);
        ASSERT_EQ(got.size(), 1u);
        // The described form is compared instead of the bare numbers, so a mismatch is printed
        // field by field.
        EXPECT_EQ(icdtest::hwDescribe(HW_SH_PROGRAM_CONTROL, got[0]),
                  icdtest::hwDescribe(HW_SH_PROGRAM_CONTROL, control));
        __vk_DestroyPipeline(device, p, nullptr);
    }
    tsc_pipe_testctl_set_program_fields(nullptr);
}

// Gives the fields recognisable values and looks for them in the baked words. Where a field is
// wider than its place in the word, only the low bits count: an output count of 0x345 has to
// appear as 0x45.
TEST_F(GraphicsPipeline, PrebakedWordsFollowTheProgramFields) {
    tscPROGRAM_FIELDS f = fields();
    f.stateFlags = 0x1; // no late-test word
    f.outputControl = 0x12;
    f.outputCount = 0x345; // 8 bits used
    f.a0c8 = 0x3;
    f.fec = 0x11;
    f.sampleMaskRegister = 0x22;
    f.ff4 = 0x44;
    // First index: which of the five state-value registers; second index: the entry. The values
    // are set out of order on purpose, register 0 in entry 2 and registers 1 and 4 in entry 0, so
    // the load order below can tell a walk by entry from a walk by register.
    f.stateValues[0][2] = 0x100; // HW_VS_STATE_VALUE0, third entry
    f.stateValues[4][0] = 0x200; // HW_SH_STATE_VALUE4, first entry
    f.stateValues[1][0] = 0x300; // HW_SH_STATE_VALUE1, first entry
    tsc_pipe_testctl_set_program_fields(&f);
    Info g;
    fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
              VK_SUCCESS);
    // Put back before the checks, as they read only the words already stored in the pipeline.
    tsc_pipe_testctl_set_program_fields(nullptr);
    const varno5_pipeline *vp = chip(p);
    const auto loads = loadsOf(vp->stateWords, vp->stateWordCount);
    EXPECT_EQ(valuesOf(loads, HW_PA_POINT_CONTROL).size(), 1u);
    EXPECT_EQ(valuesOf(loads, HW_PA_POINT_SIZE), std::vector<uint32_t>{511u << 16});
    EXPECT_EQ(valuesOf(loads, HW_PA_RASTER_CONFIG), std::vector<uint32_t>{0x10});
    EXPECT_TRUE(valuesOf(loads, HW_VS_LATE_TEST).empty());
    // The control byte and the count's low 8 bits, the fixed bits all set.
    const std::vector<uint32_t> output = valuesOf(loads, HW_VS_OUTPUT_CONTROL);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(icdtest::hwDescribe(HW_VS_OUTPUT_CONTROL, output[0]),
              icdtest::hwDescribe(
                  HW_VS_OUTPUT_CONTROL,
                  hw_vs_output_control_control(0x12) | hw_vs_output_control_count(0x45) |
                      hw_vs_output_control_bits_27_24(HW_VS_OUTPUT_CONTROL_BITS_27_24_ALL) |
                      hw_vs_output_control_bits_21_16(HW_VS_OUTPUT_CONTROL_BITS_21_16_ALL)));
    EXPECT_EQ(valuesOf(loads, HW_VS_OUTPUT_FIXED),
              std::vector<uint32_t>{HW_VS_OUTPUT_FIXED_DEFAULT});
    EXPECT_EQ(valuesOf(loads, HW_PE_OUTPUT_REGISTERS),
              std::vector<uint32_t>{0x44221100u | 0x3u << 2});
    // Entry by entry, the five registers of each in turn; absent ones skipped.
    std::vector<uint32_t> order;
    // Entry 0 has values for registers 1 and 4, entry 1 none, entry 2 one for register 0. Walking
    // the entries gives the order 1, 4, 0; walking register by register would give 0, 1, 4.
    for (const auto &l : loads)
        if (l.first == HW_VS_STATE_VALUE0 || l.first == HW_SH_STATE_VALUE1 ||
            l.first == HW_SH_STATE_VALUE4)
            order.push_back(l.first);
    EXPECT_EQ(order,
              (std::vector<uint32_t>{HW_SH_STATE_VALUE1, HW_SH_STATE_VALUE4, HW_VS_STATE_VALUE0}));
    // The blend word of the single attachment (blending off, mask RGBA).
    EXPECT_EQ(valuesOf(loads, HW_PE_BLEND_CONFIG).size(), 1u);
    __vk_DestroyPipeline(device, p, nullptr);
}

// Creates the same pipeline with and without rasteriser discard. With it, the state words have to
// end with the two point registers; the program's own instance words are still needed, because the
// vertex stage runs in both cases.
TEST_F(GraphicsPipeline, RasterizerDiscardBakesThePointWordsAndTheInstanceOnly) {
    Info g;
    fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
    g.raster.rasterizerDiscardEnable = VK_TRUE;
    VkPipeline with = VK_NULL_HANDLE, without = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &with),
              VK_SUCCESS);
    g.raster.rasterizerDiscardEnable = VK_FALSE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &without),
              VK_SUCCESS);
    std::vector<uint32_t> regs;
    for (const auto &l : loadsOf(chip(with)->stateWords, chip(with)->stateWordCount))
        regs.push_back(l.first);
    // The vertex input, then the point words and nothing more.
    ASSERT_GE(regs.size(), 2u);
    // The size check before this makes it valid to step back two elements from the end. Point
    // control must also occur only once, so these are not a second copy of words loaded earlier.
    EXPECT_EQ(std::vector<uint32_t>(regs.end() - 2, regs.end()),
              (std::vector<uint32_t>{HW_PA_POINT_CONTROL, HW_PA_POINT_SIZE}));
    EXPECT_EQ(std::count(regs.begin(), regs.end(), HW_PA_POINT_CONTROL), 1);
    EXPECT_GT(chip(without)->stateWordCount, chip(with)->stateWordCount);
    EXPECT_NE(chip(with)->masterProgram->instanceStateCount, 0u);
    __vk_DestroyPipeline(device, with, nullptr);
    __vk_DestroyPipeline(device, without, nullptr);
}

TEST_F(GraphicsPipeline, SamplePositionsAndTheMultisampleFlagAreBaked) {
    // Kind 6 (sample positions) at uniform register index 2, kind 7 (the
    // multisample flag) at index 3, from uniform base 0x2000.
    tscPROGRAM_PRIVATES pr{};
    pr.uniformBase = 0x2000;
    // The default uniform index is set to -1 to say that there is none, since 0 would be a valid
    // index.
    pr.defaultUniformIndex = -1;
    const uint32_t kinds[2] = {6, 7}, indices[2] = {2, 3};
    for (uint32_t i = 0; i < 2; ++i) {
        pr.mappings[i].registerIndex = indices[i];
        pr.privateUniforms[i].kind = kinds[i];
        // Points into the same structure, so the record must not be copied elsewhere and stays in
        // scope until the setting is withdrawn at the end of the test.
        pr.privateUniforms[i].mapping = &pr.mappings[i];
    }
    pr.privateUniformCount = 2;
    tsc_pipe_testctl_set_link_privates(&pr);
    for (VkSampleCountFlagBits samples : {VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT}) {
        SCOPED_TRACE(samples);
        Info g;
        fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
        g.multisample.rasterizationSamples = samples;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        const varno5_pipeline *vp = chip(p);
        const auto loads = loadsOf(vp->stateWords, vp->stateWordCount);
        // The base is a byte address and registers are counted in words, with four to each
        // uniform: 0x2000 / 4 = 0x800, so the positions start at 0x808 and the flag is at 0x80C.
        // Sixteen position words from 0x808 run across 0x80C too, but valuesOf() goes by the first
        // register of a load and keeps the two apart.
        const uint32_t positions = 0x2000 / 4 + 2 * 4, flag = 0x2000 / 4 + 3 * 4;
        const float *pos = &dev()->chipModule->samplePositions[0][0];
        std::vector<uint32_t> expected(16);
        // Sixteen floats of 4 bytes make 64 bytes. They are compared as bit patterns, because the
        // stream carries them unconverted. The positions are expected for one sample as well; only
        // the flag tells the two sample counts apart.
        std::memcpy(expected.data(), pos, 64);
        EXPECT_EQ(valuesOf(loads, positions), expected);
        EXPECT_EQ(valuesOf(loads, flag),
                  std::vector<uint32_t>{samples == VK_SAMPLE_COUNT_4_BIT ? 1u : 0u});
        __vk_DestroyPipeline(device, p, nullptr);
    }
    tsc_pipe_testctl_set_link_privates(nullptr);
}

// A variant is linked separately from the master program and may land at another address. If it
// reused the master's instance words, the hardware would be pointed at the wrong code, so each
// program has to carry the address of its own link, and making the variant must not alter the
// master's.
TEST_F(GraphicsPipeline, EachVariantGetsTheInstanceWordsOfItsOwnLink) {
    __vkCommandBuffer *cb = commandBuffer();
    ASSERT_NE(cb, nullptr);
    tscPROGRAM_FIELDS f = fields();
    f.programAddress = 0x1200;
    tsc_pipe_testctl_set_program_fields(&f);
    Info g;
    fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
    g.dynamics[0] = VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY;
    g.dynamic.dynamicStateCount = 1;
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
              VK_SUCCESS);
    // The variant's link places its program elsewhere.
    f.programAddress = 0x3400;
    tsc_pipe_testctl_set_program_fields(&f);
    // Differs from the triangle list given at creation, so the patching needs a variant that does
    // not exist yet and links it with the changed fields.
    cb->dynamic.primitiveTopology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    auto **program = reinterpret_cast<varno5_tscprogram_instance **>(&cb->chip->boundProgram[0]);
    uint32_t switched = 0;
    ASSERT_EQ(varno5_patch_pipeline(cb, __vk_FromHandle<__vkPipeline>(p), &cb->descriptors[0],
                                    program, &switched),
              VK_SUCCESS);
    tsc_pipe_testctl_set_program_fields(nullptr);
    const varno5_tscprogram_instance *master = chip(p)->masterProgram;
    ASSERT_NE(*program, master);
    // Reports that the bound program was replaced, which is the case here because a different
    // program was put in the slot.
    EXPECT_EQ(switched, 1u);
    EXPECT_EQ(valuesOf(loadsOf((*program)->instanceStates, (*program)->instanceStateCount),
                       HW_SH_PROGRAM_ADDRESS),
              std::vector<uint32_t>{0x3400});
    EXPECT_EQ(valuesOf(loadsOf(master->instanceStates, master->instanceStateCount),
                       HW_SH_PROGRAM_ADDRESS),
              std::vector<uint32_t>{0x1200});
    __vk_DestroyPipeline(device, p, nullptr);
}

// The cull register is loaded once for culling and, for point lists, a second time for the point
// configuration. The sized form is expected with output flag bit 42 and the point byte together;
// bit 43 alone gives the same word as no size output.
TEST_F(GraphicsPipeline, PointListsGetThePointConfiguration) {
    struct Case {
        const char *name;
        VkPrimitiveTopology topology;
        uint64_t outputFlags;
        uint32_t pointByte;
        std::vector<uint32_t> words; /* the values of HW_PA_CULL after the cull word */
    };
    /* A point-configuration load: every other field's bits set. */
    const auto points = [](uint32_t config) {
        // Starts from all ones outside the point field and puts the configuration into it. For a
        // configuration of 0 that leaves exactly the inverted mask.
        return ~HW_PA_CULL_POINT_CONFIG__MASK | hw_pa_cull_point_config(config);
    };
    const uint32_t sized = HW_PA_CULL_POINT_CONFIG_SIZED | HW_PA_CULL_POINT_CONFIG_SIZE_OUTPUT;
    const Case cases[] = {
        {"triangles: none", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 0, 0, {}},
        {"points, no size output", VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 0, 0, {points(0)}},
        {"points with a size and its bytes",
         VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
         1ull << 42,
         1,
         {points(sized)}},
        {"points, size bit 43 only", VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 1ull << 43, 0, {points(0)}},
    };
    const auto described = [](const std::vector<uint32_t> &values) {
        std::vector<std::string> out;
        for (const uint32_t v : values)
            out.push_back(icdtest::hwDescribe(HW_PA_CULL, v));
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tscPROGRAM_FIELDS f = fields();
        f.outputFlags = c.outputFlags;
        f.pointBytes[1] = c.pointByte;
        tsc_pipe_testctl_set_program_fields(&f);
        Info g;
        fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
        g.assembly.topology = c.topology;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        const varno5_pipeline *vp = chip(p);
        const std::vector<uint32_t> all =
            valuesOf(loadsOf(vp->stateWords, vp->stateWordCount), HW_PA_CULL);
        ASSERT_FALSE(all.empty()) << "the cull word";
        // The first value is the cull word, present for each topology, and is skipped. The check
        // for emptiness above is fatal because begin() + 1 would otherwise step past the end.
        EXPECT_EQ(described(std::vector<uint32_t>(all.begin() + 1, all.end())), described(c.words));
        __vk_DestroyPipeline(device, p, nullptr);
    }
    tsc_pipe_testctl_set_program_fields(nullptr);
}

// With no control-point count of its own in the program, the patch size is taken from the pipeline
// state and is 3. A program that brings its own, here 5, makes the loaded value 1, neither the 5
// nor the 3.
TEST_F(GraphicsPipeline, TessellationLoadsThePatchSizeUnlessTheProgramSetsIt) {
    const std::vector<uint32_t> tc =
        glslToSpirv("#version 450\nlayout(vertices = 3) out;\n"
                    "void main() { gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0;\n"
                    "  gl_TessLevelOuter[2] = 1.0; gl_TessLevelInner[0] = 1.0; }\n",
                    "tesc");
    const std::vector<uint32_t> te = glslToSpirv(
        "#version 450\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(0.0); }\n", "tese");
    ASSERT_FALSE(tc.empty());
    ASSERT_FALSE(te.empty());
    const VkShaderModule tcs = module(tc), tes = module(te);
    for (const uint32_t own : {0u, 5u}) {
        SCOPED_TRACE(own);
        tscPROGRAM_FIELDS f = fields();
        f.tessControlPoints = own;
        tsc_pipe_testctl_set_program_fields(&f);
        Info g;
        fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
        // Info has room for two stages only, so the vertex and fragment entries are copied into a
        // larger array with the tessellation stages between them. The create info has to be
        // pointed at this array and its count raised, or the added stages would go unseen.
        VkPipelineShaderStageCreateInfo stages[4] = {g.stages[0], {}, {}, g.stages[1]};
        for (uint32_t i = 1; i < 3; ++i) {
            stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stages[i].pName = "main";
        }
        stages[1].stage = VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
        stages[1].module = tcs;
        stages[2].stage = VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
        stages[2].module = tes;
        g.ci.stageCount = 4;
        g.ci.pStages = stages;
        g.assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
        // Lives until the end of the loop body, as the create info refers to it; the pipeline
        // itself is finished by then.
        VkPipelineTessellationStateCreateInfo ts{};
        ts.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
        ts.patchControlPoints = 3;
        g.ci.pTessellationState = &ts;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        const varno5_pipeline *vp = chip(p);
        EXPECT_EQ(valuesOf(loadsOf(vp->stateWords, vp->stateWordCount), HW_VS_PATCH_SIZE),
                  std::vector<uint32_t>{own != 0 ? 1u : 3u});
        __vk_DestroyPipeline(device, p, nullptr);
    }
    tsc_pipe_testctl_set_program_fields(nullptr);
    __vk_DestroyShaderModule(device, tcs, nullptr);
    __vk_DestroyShaderModule(device, tes, nullptr);
}

/* Sets or clears a feature of a row copy. */
void setFeature(qxsCHIP_FEATURE_RECORD *row, enum hw_feature f, bool on) {
    unsigned byte = 0, bit = 0;
    // A feature for which no position in the row is known leaves the row as it is, without an
    // error. Tests that depend on a feature being present check it separately.
    if (!icdtest::hwFeatureBit(f, &byte, &bit))
        return;
    // Features are single bits, addressed by byte and bit within that byte. Viewing the row as
    // unsigned char is allowed for any object type and avoids a dependence on the fields' types.
    // Bit 3, for example, is set by or-ing 0x08 and cleared by and-ing with 0xF7.
    auto *b = reinterpret_cast<unsigned char *>(row);
    if (on)
        b[byte] = static_cast<unsigned char>(b[byte] | 1u << bit);
    else
        b[byte] = static_cast<unsigned char>(b[byte] & ~(1u << bit));
}

/* The render-target words of pre-baking (HW_FE_CACHE_FLUSH, HW_PA_RASTER_CONTROL,
 * HW_PE_COLOR_CONFIG, HW_PE_MASKED_CONFIG, HW_PE_TARGET_MASKS + k) and the output configuration
 * with the class words (HW_SH_OUTPUT_CONFIG, HW_SH_OUTPUT_CLASS), over colour slots, write masks,
 * formats, sample counts and the features that change them. Values are worked by hand from the
 * pixel engine's format codes (RGBA8, stored as BGRA8: 0x06, normalised, class 0, RGBA8 UINT 0x19
 * class 3, RGBA16F 0x13 / raw 0x1C, RGBA32F two parts of 0x15 class 2). */
TEST_F(GraphicsPipeline, RenderTargetWordsFollowTheAttachmentsAndTheProgram) {
    constexpr VkFormat U = VK_FORMAT_UNDEFINED; /* an unused colour slot */
    // Stands for the absence of a load. expect() below turns it into an empty list, so a register
    // that is loaded when it should not be fails like one with a wrong value.
    constexpr uint32_t kNone = 0xFFFFFFFFu;     /* register not loaded */
    /* Options of a case. */
    enum : uint32_t {
        kBlend = 1u,        /* blending on every attachment */
        kNoBlendState = 2u, /* no colour-blend state */
        kWideTiles = 4u,    /* feature WIDE_TILES */
        kHalfMasks = 8u,    /* feature TARGET_PART_SWAP */
        kColorStage = 16u,  /* the program needs colour handling: depth-stage flag 0 */
        kRaw = 32u,         /* the output table asks for raw integer output */
        kEmptyTable = 64u,  /* the program's output table is empty */
        kFourSamples = 128u,
    };
    struct Case {
        const char *name;
        std::vector<VkFormat> colors;
        std::vector<uint32_t> masks;   /* per colour slot */
        std::vector<uint32_t> outputs; /* fragment output locations */
        uint32_t options;
        /* Expected values: HW_FE_CACHE_FLUSH, HW_PA_RASTER_CONTROL, HW_PE_COLOR_CONFIG,
         * HW_PE_MASKED_CONFIG, HW_SH_OUTPUT_CONFIG, HW_SH_OUTPUT_CLASS. */
        std::vector<uint32_t> words;
        // Lists only the registers that must be loaded. For each other k from 1 to 15 the test
        // demands that no load takes place, so a stray mask for a target that does not exist is
        // noticed.
        std::vector<std::pair<uint32_t, uint32_t>> masksAt; /* HW_PE_TARGET_MASKS + k */
        uint32_t noColorTarget, destRead;
        Case(const char *n, std::vector<VkFormat> c, std::vector<uint32_t> m,
             std::vector<uint32_t> o, uint32_t opt, std::vector<uint32_t> w,
             std::vector<std::pair<uint32_t, uint32_t>> k, uint32_t nct, uint32_t dr)
            : name(n), colors(std::move(c)), masks(std::move(m)), outputs(std::move(o)),
              options(opt), words(std::move(w)), masksAt(std::move(k)), noColorTarget(nct),
              destRead(dr) {}
    };
    /* Render target 0's configuration loads: its format, write mask and
     * whether the program writes colour to it (bit 31 cleared with them);
     * no target 0 at all; a target that no output writes. */
    const auto target0 = [](uint32_t format, uint32_t components, uint32_t output) {
        // Each field that is written has its keep field named next to it, so the rest of the
        // register stays untouched when the word is loaded. The no-output field is the reverse of
        // the argument: output 1 stores 0 and output 0 stores 1.
        return varno5_maskedWord(
            HW_PE_COLOR_CONFIG_FORMAT_KEEP__MASK | HW_PE_COLOR_CONFIG_COMPONENTS_KEEP__MASK,
            HW_PE_COLOR_CONFIG_FORMAT__MASK | HW_PE_COLOR_CONFIG_NO_OUTPUT__MASK |
                HW_PE_COLOR_CONFIG_COMPONENTS__MASK | HW_PE_COLOR_CONFIG_BITS_31_31__MASK,
            hw_pe_color_config_format(format) | hw_pe_color_config_components(components) |
                hw_pe_color_config_no_output(output != 0 ? 0u : 1u));
    };
    // Sets the format to none and marks the target as without output. The component field is not
    // named, so this load leaves it as it was, unlike the form for an existing target.
    const uint32_t kNoTarget0 =
        varno5_maskedWord(HW_PE_COLOR_CONFIG_FORMAT_KEEP__MASK,
                          HW_PE_COLOR_CONFIG_FORMAT__MASK | HW_PE_COLOR_CONFIG_NO_OUTPUT__MASK,
                          hw_pe_color_config_format(HW_PE_COLOR_CONFIG_FORMAT_NONE) |
                              hw_pe_color_config_no_output(1));
    // For an attachment that exists but is written by no output: the components become 0 and
    // reading the destination is switched off. The format fields are left alone.
    const uint32_t kNothingWritten = varno5_maskedWord(
        HW_PE_COLOR_CONFIG_NO_DST_READ_KEEP__MASK | HW_PE_COLOR_CONFIG_COMPONENTS_KEEP__MASK,
        HW_PE_COLOR_CONFIG_NO_DST_READ__MASK | HW_PE_COLOR_CONFIG_COMPONENTS__MASK,
        hw_pe_color_config_no_dst_read(1));
    /* The masked configuration's sRGB field, set or cleared. */
    const uint32_t kLinearColor =
        varno5_maskedWord(HW_PE_MASKED_CONFIG_SRGB_KEEP__MASK, HW_PE_MASKED_CONFIG_SRGB__MASK, 0);
    const uint32_t kSrgb =
        varno5_maskedWord(HW_PE_MASKED_CONFIG_SRGB_KEEP__MASK, HW_PE_MASKED_CONFIG_SRGB__MASK,
                          hw_pe_masked_config_srgb(1));
    const VkFormat rgba8 = VK_FORMAT_R8G8B8A8_UNORM, rgba32f = VK_FORMAT_R32G32B32A32_SFLOAT,
                   rgba16f = VK_FORMAT_R16G16B16A16_SFLOAT;
    /* The fixture's chip keeps RGBA8 images as themselves, so the pipeline
     * names their own code, as the targets it draws into are laid out. */
    ASSERT_NE(varno5_feature(dev()->row3d, HW_FEATURE_TARGET_FORMAT_2B), 0u);
    const uint32_t kRgba8Code = HW_PE_COLOR_CONFIG_FORMAT_RGBA8;
    /* The output configuration: render targets less one, the normalized
     * ones among targets 0 to 3 a bit each, the depth-stage flag and the
     * program's per-sample shading. */
    const auto outputs = [](uint32_t targets, uint32_t normalized, uint32_t depthStage,
                            uint32_t sampleShading = 0) {
        // The first argument is already reduced by one: a single target and no target at all both
        // pass 0, two targets pass 1. A two-part format counts as two targets, which is why the
        // single RGBA32F attachment below is expected with 1.
        return hw_sh_output_config_targets(targets) | hw_sh_output_config_normalized(normalized) |
               hw_sh_output_config_depth_stage(depthStage) |
               hw_sh_output_config_sample_shading(sampleShading);
    };
    const uint32_t kFlushBoth = HW_FE_CACHE_FLUSH_COLOR__MASK | HW_FE_CACHE_FLUSH_DEPTH__MASK;
    // The RGBA32F rows need the write mask split. Mask 0x5 is R and B. Normally a 32-bit channel
    // covers two mask bits of its part, so R gives 0x3 in part 0 and B gives 0x3 in part 1. With
    // the part-swap feature, target 0 receives 0x5 whole and part 1 the upper half, 0x5 >> 2 =
    // 0x1.
    const Case cases[] = {
        Case("no colour attachment", {}, {}, {0}, 0,
             {kNone, kNone, kNoTarget0, kNone, outputs(0, 0, 1), 0}, {}, 0, 0),
        Case("RGBA8, every channel", {rgba8}, {0xF}, {0}, 0,
             {kNone, 0, target0(kRgba8Code, 0xF, 1), kLinearColor, outputs(0, 1, 1), 0}, {}, 0, 0),
        Case("sRGB sets the masked configuration's sRGB field", {VK_FORMAT_R8G8B8A8_SRGB}, {0xF},
             {0}, 0, {kNone, 0, target0(kRgba8Code, 0xF, 1), kSrgb, outputs(0, 1, 1), 0}, {}, 0, 0),
        Case("partial mask with blending reads the target", {rgba8}, {0x5}, {0},
             kBlend | kColorStage,
             {kNone, 0, target0(kRgba8Code, 0x5, 1), kLinearColor, outputs(0, 1, 0), 0}, {}, 0, 1),
        Case("the depth-stage flag keeps the target unread", {rgba8}, {0x5}, {0}, kBlend,
             {kNone, 0, target0(kRgba8Code, 0x5, 1), kLinearColor, outputs(0, 1, 1), 0}, {}, 0, 0),
        Case("no write mask: no colour output", {rgba8}, {0x0}, {0}, 0,
             {kNone, 0, target0(kRgba8Code, 0x0, 0), kLinearColor, outputs(0, 1, 1), 0}, {}, 0, 0),
        Case("second target's mask", {rgba8, VK_FORMAT_R8G8B8A8_UINT}, {0xF, 0x3}, {0, 1}, 0,
             {kNone, 0, target0(kRgba8Code, 0xF, 1), kLinearColor, outputs(1, 1, 1),
              hw_sh_output_class_class1(3)},
             {{HW_PE_TARGET_MASKS + 1, hw_pe_target_masks_components(0x3)}}, 0, 0),
        Case("a target after an unused slot keeps its location", {U, rgba8}, {0xF, 0x6}, {1}, 0,
             {kNone, 0, target0(kRgba8Code, 0x6, 1), kLinearColor, outputs(1, 1, 1), 0}, {}, 0, 0),
        Case("only unused slots", {U}, {0xF}, {0}, 0,
             {kNone, kNone, kNoTarget0, kNone, outputs(0, 0, 1), 0}, {}, 0, 0),
        Case("no output writes the target", {rgba8}, {0xF}, {3}, 0,
             {kNone, 0, kNothingWritten, kNone, outputs(0, 0, 1), 0}, {}, 1, 0),
        Case("without a colour-blend state", {rgba8}, {0xF}, {0}, kNoBlendState,
             {kNone, 0, kNothingWritten, kNone, outputs(0, 0, 1), 0}, {}, 1, 0),
        Case("an empty output table", {rgba8}, {0xF}, {0}, kEmptyTable,
             {kNone, kNone, kNoTarget0, kNone, outputs(0, 1, 1), 0}, {}, 0, 0),
        Case("wide tiles flush the rasteriser", {rgba8}, {0xF}, {0}, kWideTiles,
             {kFlushBoth, 0, target0(kRgba8Code, 0xF, 1), kLinearColor, outputs(0, 1, 1), 0}, {}, 0,
             0),
        Case("half float", {rgba16f}, {0xF}, {0}, 0,
             {kNone, 0, target0(HW_PE_COLOR_CONFIG_FORMAT_RGBA16F, 0xF, 1), kLinearColor,
              outputs(0, 0, 1), 0},
             {}, 0, 0),
        Case("half float written raw", {rgba16f}, {0xF}, {0}, kRaw,
             {kNone, 0, target0(HW_PE_COLOR_CONFIG_FORMAT_RGBA16_RAW, 0xF, 1), kLinearColor,
              outputs(0, 0, 1), hw_sh_output_class_class0(1)},
             {}, 0, 0),
        Case("RGBA32F R and B: each part writes its halves", {rgba32f}, {0x5}, {0, 1}, 0,
             {kNone, 0, target0(HW_PE_COLOR_CONFIG_FORMAT_RG32, 0x3, 1), kLinearColor,
              outputs(1, 0, 1), hw_sh_output_class_class0(2) | hw_sh_output_class_class1(2)},
             {{HW_PE_TARGET_MASKS + 1, hw_pe_target_masks_components(0x3)}}, 0, 0),
        Case("RGBA32F with per-half masks: part 1 takes B and A", {rgba32f}, {0x5}, {0, 1},
             kHalfMasks,
             {kNone, 0, target0(HW_PE_COLOR_CONFIG_FORMAT_RG32, 0x5, 1), kLinearColor,
              outputs(1, 0, 1), hw_sh_output_class_class0(2) | hw_sh_output_class_class1(2)},
             {{HW_PE_TARGET_MASKS + 1, hw_pe_target_masks_components(0x1)}}, 0, 0),
        Case("multisampled: read, and the program's sample bit", {rgba8}, {0xF}, {0},
             kColorStage | kFourSamples,
             {kNone, 0, target0(kRgba8Code, 0xF, 1), kLinearColor, outputs(0, 1, 0, 1), 0}, {}, 0,
             1),
    };
    // A reference to the fixture's copy, which the device reads from now on. Features set on it
    // stay set from case to case, so the two that vary are written in each iteration, off as well
    // as on.
    qxsCHIP_FEATURE_RECORD &row = *ownCopyOfTheRow();
    /* Neither single-address targets nor mixed-target immunity (the mixed
     * flag is the pipeline's own), no raster control bits from sample
     * shading. */
    ASSERT_NE(qxChipU32(&row, 0x68), 1u);
    setFeature(&row, HW_FEATURE_SINGLE_TARGET_ADDRESS, false);
    setFeature(&row, HW_FEATURE_NO_DESC_TWEAK, false);
    setFeature(&row, HW_FEATURE_LAYERED_TARGETS, false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VkSampleCountFlagBits samples =
            (c.options & kFourSamples) != 0 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
        setFeature(&row, HW_FEATURE_WIDE_TILES, (c.options & kWideTiles) != 0);
        setFeature(&row, HW_FEATURE_TARGET_PART_SWAP, (c.options & kHalfMasks) != 0);
        // Builds a fragment shader with one vec4 output for each listed location. For {0, 1} it
        // declares and writes o0 and o1; for {3} only o3, so that nothing is written to the
        // attachment at location 0.
        std::string src = "#version 450\n";
        for (uint32_t l : c.outputs)
            src += "layout(location = " + std::to_string(l) + ") out vec4 o" + std::to_string(l) +
                   ";\n";
        src += "void main() {\n";
        for (uint32_t l : c.outputs)
            src += "  o" + std::to_string(l) + " = vec4(0.5);\n";
        src += "}\n";
        const std::vector<uint32_t> words = glslToSpirv(src.c_str(), "frag");
        ASSERT_FALSE(words.empty());
        const VkShaderModule frag = module(words);
        // The program fields have to tell the same story as the shader just compiled: every output
        // location gets an entry in the output table and a render-target number. The empty-table
        // option leaves out the table entries alone and keeps the render targets, which separates
        // the effects of the two.
        tscPROGRAM_FIELDS f = fields();
        f.stateFlags =
            (c.options & kColorStage) != 0 ? 0x10u : 0u; /* 0x10: the stage needs colour handling */
        f.outputFlags = 1ull << 38;
        for (uint32_t l : c.outputs) {
            if ((c.options & kEmptyTable) == 0) {
                tscOUTPUT_TABLE_ENTRY &e = f.outputTable[f.outputTableCount++];
                e.flags = (c.options & kRaw) != 0 ? 0x2u : 0u;
                e.locationCount = 1;
                e.locations[0] = l;
            }
            if (l < TSC_RENDER_TARGETS)
                f.renderTargets[l] = static_cast<int32_t>(l);
        }
        tsc_pipe_testctl_set_program_fields(&f);
        /* The colour slots, the used ones in attachment order. */
        std::vector<VkAttachmentDescription> att;
        std::vector<VkAttachmentReference> refs;
        for (VkFormat fmt : c.colors) {
            if (fmt == U) {
                refs.push_back({VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED});
                continue;
            }
            VkAttachmentDescription a{};
            a.format = fmt;
            a.samples = samples;
            a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
            // The index is the number of descriptions so far, taken before the new one is
            // appended. Unused slots add a reference but no description, so {unused, RGBA8} gives
            // two references and one attachment: slot 1 refers to attachment 0.
            refs.push_back(
                {static_cast<uint32_t>(att.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
            att.push_back(a);
        }
        VkSubpassDescription sp{};
        sp.colorAttachmentCount = static_cast<uint32_t>(refs.size());
        sp.pColorAttachments = refs.data();
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.attachmentCount = static_cast<uint32_t>(att.size());
        rci.pAttachments = att.data();
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        VkRenderPass rp = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateRenderPass(device, &rci, nullptr, &rp), VK_SUCCESS);
        passes.push_back(rp);
        Info g;
        fill(g, rp);
        g.stages[1].module = frag;
        g.multisample.rasterizationSamples = samples;
        // One blend state per colour slot, unused slots included, because slots and blend states
        // are matched by position. The masks of the case are indexed in the same way and must be
        // as many as the colours.
        std::vector<VkPipelineColorBlendAttachmentState> blends(c.colors.size());
        for (size_t i = 0; i < blends.size(); ++i) {
            blends[i].colorWriteMask = c.masks[i];
            blends[i].blendEnable = (c.options & kBlend) != 0 ? VK_TRUE : VK_FALSE;
        }
        g.blend.attachmentCount = static_cast<uint32_t>(blends.size());
        g.blend.pAttachments = blends.data();
        if ((c.options & kNoBlendState) != 0)
            g.ci.pColorBlendState = nullptr;
        VkPipeline p = VK_NULL_HANDLE;
        const VkResult r =
            __vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p);
        // The fields are withdrawn and the module destroyed before the result is asserted, so a
        // failed case leaves neither behind. A shader module is not needed any more once the
        // pipeline has been created.
        tsc_pipe_testctl_set_program_fields(nullptr);
        __vk_DestroyShaderModule(device, frag, nullptr);
        ASSERT_EQ(r, VK_SUCCESS);
        const varno5_pipeline *vp = chip(p);
        const auto loads = loadsOf(vp->stateWords, vp->stateWordCount);
        auto once = [&](uint32_t reg) {
            const std::vector<uint32_t> v = valuesOf(loads, reg);
            return v.empty() ? std::vector<uint32_t>{} : v;
        };
        auto described = [](uint32_t reg, const std::vector<uint32_t> &values) {
            std::vector<std::string> out;
            for (const uint32_t v : values)
                out.push_back(icdtest::hwDescribe(reg, v));
            return out;
        };
        // Compares with a list of one value or none, so a register that is loaded twice fails even
        // if one of the loads is right. Both sides are put into words first to make a failure
        // readable.
        auto expect = [&](uint32_t reg, uint32_t value) {
            EXPECT_EQ(described(reg, once(reg)),
                      described(reg, value == kNone ? std::vector<uint32_t>{}
                                                    : std::vector<uint32_t>{value}));
        };
        const uint32_t regs6[6] = {HW_FE_CACHE_FLUSH,   HW_PA_RASTER_CONTROL, HW_PE_COLOR_CONFIG,
                                   HW_PE_MASKED_CONFIG, HW_SH_OUTPUT_CONFIG,  HW_SH_OUTPUT_CLASS};
        ASSERT_EQ(c.words.size(), 6u);
        for (uint32_t i = 0; i < 6; ++i)
            expect(regs6[i], c.words[i]);
        for (uint32_t k = 1; k < 16; ++k) {
            uint32_t want = kNone;
            for (const auto &m : c.masksAt)
                if (m.first == HW_PE_TARGET_MASKS + k)
                    want = m.second;
            expect(HW_PE_TARGET_MASKS + k, want);
        }
        EXPECT_EQ(vp->noColorTarget, c.noColorTarget);
        EXPECT_EQ(vp->destRead, c.destRead);
        // Step order: the render-target words before the depth-stencil
        // words, the output configuration before the class word.
        std::vector<uint32_t> regs;
        for (const auto &l : loads)
            regs.push_back(l.first);
        // Position of the first load of a register. A register that is never loaded yields the
        // length of the list and so counts as coming after all others.
        const auto at = [&](uint32_t reg) {
            return std::find(regs.begin(), regs.end(), reg) - regs.begin();
        };
        EXPECT_LT(at(HW_PE_COLOR_CONFIG), at(HW_PE_DEPTH_CONFIG));
        EXPECT_LT(at(HW_SH_OUTPUT_CONFIG), at(HW_SH_OUTPUT_CLASS));
        EXPECT_LT(at(HW_SH_OUTPUT_CLASS), at(HW_VS_OUTPUT_CONTROL));
        __vk_DestroyPipeline(device, p, nullptr);
    }
}

/* The pre-baked words are counted before any is written: words that would
 * not fit the pipeline's 512 leave them as they were and fail creation's
 * last step. */
TEST_F(GraphicsPipeline, PrebakedWordsThatDoNotFitAreRefusedWhole) {
    // Runs the pre-baking step again by hand on a finished pipeline, first to measure how many
    // words it appends and then with less, and finally exactly enough, room. The create info is
    // read anew each time and has to stay intact until the end.
    Info g;
    fill(g, renderPass(VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_UNDEFINED));
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
              VK_SUCCESS);
    __vkPipeline *pipe = __vk_FromHandle<__vkPipeline>(p);
    varno5_pipeline *vp = pipe->chipPipeline;
    // The real word count is saved because the measurements move it, and it is put back before the
    // pipeline is destroyed.
    const uint32_t baked = vp->stateWordCount;
    /* How many words the pre-baking appends. */
    vp->stateWordCount = 0;
    ASSERT_EQ(varno5_pip_prebake(dev(), pipe, &g.ci), VK_SUCCESS);
    const uint32_t n = vp->stateWordCount;
    // Makes sure that the sizes tried next are distinct and that n - 2 does not wrap round or fall
    // below the small ones.
    ASSERT_GT(n, 8u);
    for (const uint32_t room : {0u, 2u, n - 2u, n - 1u, n}) {
        SCOPED_TRACE(room);
        /* Only `room` words are left after the ones already there. */
        const uint32_t used = VARNO5_STATE_WORDS - room;
        // The whole array is kept, not just the used part, so that words written beyond the count
        // before the refusal would be noticed as well.
        const std::vector<uint32_t> before(vp->stateWords, vp->stateWords + VARNO5_STATE_WORDS);
        vp->stateWordCount = used;
        const VkResult r = varno5_pip_prebake(dev(), pipe, &g.ci);
        if (room == n) {
            EXPECT_EQ(r, VK_SUCCESS);
            EXPECT_EQ(vp->stateWordCount, VARNO5_STATE_WORDS);
        } else {
            EXPECT_EQ(r, VK_ERROR_INITIALIZATION_FAILED);
            EXPECT_EQ(vp->stateWordCount, used);
            EXPECT_EQ(std::vector<uint32_t>(vp->stateWords, vp->stateWords + VARNO5_STATE_WORDS),
                      before);
        }
    }
    vp->stateWordCount = baked;
    __vk_DestroyPipeline(device, p, nullptr);
}

/* The decode, compile and link records over the device's robustness, the
 * application, a depth attachment, dynamic rendering and the tessellation
 * domain origin: each case on its own instance and device. */
/* With dynamic rendering and in a render pass alike, a 4-sample 64-bit
 * colour format is kept in its two-part form unless the device has
 * multisampled wide formats (feature DEVICE_SWITCH_A). */
TEST_F(GraphicsPipeline, FourSampleWideTargetsTakeTheirTwoPartFormWithoutWideFormatMsaa) {
    // Decides per case whether the device has multisampled wide formats. The other features of the
    // row stay as the chip has them.
    qxsCHIP_FEATURE_RECORD &row = *ownCopyOfTheRow();
    struct Case {
        bool pass, wideFormats;
        VkSampleCountFlagBits samples;
        uint32_t resident, parts, converted;
    } const cases[] = {
        {false, false, VK_SAMPLE_COUNT_4_BIT, 190, 2, 1},
        {false, true, VK_SAMPLE_COUNT_4_BIT, VK_FORMAT_R16G16B16A16_UINT, 1, 0},
        {false, false, VK_SAMPLE_COUNT_1_BIT, VK_FORMAT_R16G16B16A16_UINT, 1, 0},
        {true, false, VK_SAMPLE_COUNT_4_BIT, 190, 2, 1},
        {true, true, VK_SAMPLE_COUNT_4_BIT, VK_FORMAT_R16G16B16A16_UINT, 1, 0},
        {true, false, VK_SAMPLE_COUNT_1_BIT, VK_FORMAT_R16G16B16A16_UINT, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pass) + " " + std::to_string(c.wideFormats) + " " +
                     std::to_string(c.samples));
        setFeature(&row, HW_FEATURE_DEVICE_SWITCH_A, c.wideFormats);
        Info g;
        const VkFormat format = VK_FORMAT_R16G16B16A16_UINT;
        // A null pass together with the chained rendering structure means dynamic rendering.
        // Exactly one source of the format is supplied in each case, so the value found in the
        // attachment shows that this source was read.
        fill(g, c.pass ? renderPass(format, VK_FORMAT_UNDEFINED, c.samples) : VK_NULL_HANDLE);
        VkPipelineRenderingCreateInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &format;
        if (!c.pass)
            g.ci.pNext = &rendering;
        g.multisample.rasterizationSamples = c.samples;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &g.ci, nullptr, &p),
                  VK_SUCCESS);
        const varno5_pipeline *vp = chip(p);
        EXPECT_EQ(vp->attachments[0].residentFormat, c.resident);
        EXPECT_EQ(vp->attachments[0].partCount, c.parts);
        EXPECT_EQ(vp->convertedAttachments, c.converted);
        __vk_DestroyPipeline(device, p, nullptr);
    }
}

// Starts without a device, unlike the other fixture: application name, environment and device
// features are all fixed when an instance or device is created, so each case has to create its
// own.
class GraphicsPipelineRecords : public icdtest::StandInTest {};

TEST_F(GraphicsPipelineRecords, FollowTheDeviceTheApplicationAndTheState) {
    // The compile options of a single-sampled pipeline without extras. Each row adds its bits to
    // this value, so the difference is visible at a glance.
    constexpr uint64_t kSingle = 0x20020000082ull;
    struct Case {
        const char *name;
        const char *application;
        const char *environment; /* a switch of the instance set to 1, or NULL */
        bool robustBuffers, robustImages, depth, dynamicRendering, lowerLeft;
        uint32_t applicationId;
        uint64_t compileOptions, linkOptions;
        uint32_t fragmentFlags, tessellationFlags; /* decode flags beyond 0x2080 */
    };
    // The rows explain each other. Robust buffers add 0x400 to the link and robust images 0x800 to
    // compile and link; application 134 loses 0x400 but keeps 0x800. Application 126 gets
    // 0x600000, which is the sum of the bits that the two environment switches set singly,
    // 0x200000 and 0x400000, and its depth attachment adds the top bit.
    const Case cases[] = {
        {"plain", nullptr, nullptr, false, false, false, false, false, 0, kSingle, kSingle | 0x1F,
         0, 0},
        {"robust buffers and images", nullptr, nullptr, true, true, false, false, false, 0,
         kSingle | 0x800, kSingle | 0x1F | 0x400 | 0x800, 0, 0},
        {"an application of id 126 with a depth attachment", "TerrainView", nullptr, false, false,
         true, false, false, 126, kSingle, kSingle | 0x1F | 0x600000 | 0x40000000000ull, 0, 0},
        {"id 134: robust buffers switched off, its constant-register bit", "Quillmark", nullptr,
         true, true, false, false, false, 134, kSingle | 0x800, kSingle | 0x1F | 0x400000 | 0x800,
         0, 0},
        {"dynamic rendering", nullptr, nullptr, false, false, false, true, false, 0, kSingle,
         kSingle | 0x1F, 0x20, 0},
        {"tessellation with the domain origin lower left", nullptr, nullptr, false, false, false,
         false, true, 0, kSingle, kSingle | 0x1F, 0, 0x8},
        {"the dual-16 switch", nullptr, "TLM_ENABLE_DUAL16", false, false, false, false, false, 0,
         kSingle, kSingle | 0x1F | 0x200000, 0, 0},
        {"the constant-register switch", nullptr, "TLM_USE_CONSTREG_FOR_UBO", false, false, false,
         false, false, 0, kSingle, kSingle | 0x1F | 0x400000, 0, 0},
    };
    const std::vector<uint32_t> vw = glslToSpirv(kVertex, "vert");
    const std::vector<uint32_t> fw = glslToSpirv(kFragment, "frag");
    const std::vector<uint32_t> tcw =
        glslToSpirv("#version 450\nlayout(vertices = 3) out;\n"
                    "void main() { gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0;\n"
                    "  gl_TessLevelOuter[2] = 1.0; gl_TessLevelInner[0] = 1.0; }\n",
                    "tesc");
    const std::vector<uint32_t> tew = glslToSpirv(
        "#version 450\nlayout(triangles) in;\nvoid main() { gl_Position = vec4(0.0); }\n", "tese");
    ASSERT_FALSE(vw.empty() || fw.empty() || tcw.empty() || tew.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kal_testctl_reset();
        kal_gpu_testctl_reset();
        tsc_pipe_testctl_reset();
        // Both switches are cleared first, so that neither the caller's environment nor an earlier
        // case can add bits. The one wanted is then set before the instance is created, as it is a
        // switch of the instance.
        for (const char *env : {"TLM_ENABLE_DUAL16", "TLM_USE_CONSTREG_FOR_UBO"})
            unsetenv(env);
        if (c.environment != nullptr)
            setenv(c.environment, "1", 1);
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = c.application;
        app.apiVersion = VK_API_VERSION_1_3;
        const VkInstance instance = createInstance(&app);
        ASSERT_NE(instance, VK_NULL_HANDLE);
        VkPhysicalDevice physical = VK_NULL_HANDLE;
        uint32_t n = 1;
        // VK_INCOMPLETE is positive and acceptable here, since only one device is asked for; a
        // negative result is an error.
        ASSERT_GE(__vk_EnumeratePhysicalDevices(instance, &n, &physical), VK_SUCCESS);
        VkPhysicalDeviceDynamicRenderingFeatures dynamicRendering{};
        dynamicRendering.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES;
        dynamicRendering.dynamicRendering = c.dynamicRendering ? VK_TRUE : VK_FALSE;
        VkPhysicalDeviceImageRobustnessFeatures images{};
        images.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_ROBUSTNESS_FEATURES;
        images.pNext = &dynamicRendering;
        images.robustImageAccess = c.robustImages ? VK_TRUE : VK_FALSE;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        // The chain runs from the general features to image robustness and on to dynamic
        // rendering. All are present in each case with their values true or false, so the cases
        // differ in values and not in the structure of the chain.
        features.pNext = &images;
        features.features.robustBufferAccess = c.robustBuffers ? VK_TRUE : VK_FALSE;
        features.features.tessellationShader = c.lowerLeft ? VK_TRUE : VK_FALSE;
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo dci{};
        dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        dci.pNext = &features;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        VkDevice device = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateDevice(physical, &dci, nullptr, &device), VK_SUCCESS);
        auto module = [&](const std::vector<uint32_t> &w) {
            VkShaderModuleCreateInfo ci{};
            ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            ci.codeSize = w.size() * 4;
            ci.pCode = w.data();
            VkShaderModule m = VK_NULL_HANDLE;
            EXPECT_EQ(__vk_CreateShaderModule(device, &ci, nullptr, &m), VK_SUCCESS);
            return m;
        };
        // All four modules are made in each case, in the same order as the stage bits further
        // down, so one index serves both arrays. Cases without tessellation leave the middle two
        // unused.
        const VkShaderModule modules[4] = {module(vw), module(tcw), module(tew), module(fw)};
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
        /* Colour 0, and a depth attachment when the case has one. */
        VkAttachmentDescription att[2] = {};
        for (auto &a : att) {
            a.samples = VK_SAMPLE_COUNT_1_BIT;
            a.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
        }
        att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
        att[1].format = VK_FORMAT_D24_UNORM_S8_UINT;
        const VkAttachmentReference colorRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        const VkAttachmentReference depthRef{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sp{};
        sp.colorAttachmentCount = 1;
        sp.pColorAttachments = &colorRef;
        sp.pDepthStencilAttachment = c.depth ? &depthRef : nullptr;
        VkRenderPassCreateInfo rci{};
        rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
        rci.attachmentCount = c.depth ? 2 : 1;
        rci.pAttachments = att;
        rci.subpassCount = 1;
        rci.pSubpasses = &sp;
        VkRenderPass rp = VK_NULL_HANDLE;
        // With dynamic rendering the handle stays null, which selects that path in the create
        // info; destroying the null pass at the end has no effect.
        if (!c.dynamicRendering) {
            ASSERT_EQ(__vk_CreateRenderPass(device, &rci, nullptr, &rp), VK_SUCCESS);
        }

        VkPipelineShaderStageCreateInfo stages[4]{};
        const VkShaderStageFlagBits bits[4] = {
            VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
            VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_FRAGMENT_BIT};
        uint32_t stageCount = 0;
        // Skips the tessellation stages where they are not wanted and packs the others, so the
        // array has no gap and stageCount is 2 or 4. The records below are read up to that same
        // count.
        for (uint32_t i = 0; i < 4; ++i) {
            if (!c.lowerLeft && (i == 1 || i == 2))
                continue;
            VkPipelineShaderStageCreateInfo &st = stages[stageCount++];
            st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            st.stage = bits[i];
            st.module = modules[i];
            st.pName = "main";
        }
        VkPipelineInputAssemblyStateCreateInfo assembly{};
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology =
            c.lowerLeft ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        VkPipelineTessellationDomainOriginStateCreateInfo origin{};
        origin.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_DOMAIN_ORIGIN_STATE_CREATE_INFO;
        origin.domainOrigin = VK_TESSELLATION_DOMAIN_ORIGIN_LOWER_LEFT;
        VkPipelineTessellationStateCreateInfo tess{};
        tess.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
        tess.pNext = &origin;
        tess.patchControlPoints = 3;
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{};
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineDepthStencilStateCreateInfo depth{};
        depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        VkPipelineColorBlendAttachmentState blendAttachment{};
        blendAttachment.colorWriteMask = 0xF;
        VkPipelineColorBlendStateCreateInfo blend{};
        blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
        blend.attachmentCount = 1;
        blend.pAttachments = &blendAttachment;
        const VkFormat colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
        VkPipelineRenderingCreateInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        rendering.colorAttachmentCount = 1;
        rendering.pColorAttachmentFormats = &colorFormat;
        VkGraphicsPipelineCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.pNext = c.dynamicRendering ? &rendering : nullptr;
        ci.stageCount = stageCount;
        ci.pStages = stages;
        ci.pInputAssemblyState = &assembly;
        ci.pTessellationState = c.lowerLeft ? &tess : nullptr;
        ci.pRasterizationState = &raster;
        ci.pMultisampleState = &multisample;
        ci.pDepthStencilState = &depth;
        ci.pColorBlendState = &blend;
        ci.layout = layout;
        ci.renderPass = rp;
        VkPipeline p = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &p),
                  VK_SUCCESS);
        // Extra decode flags are expected by stage slot: slot 4 takes the fragment flags, slots 1
        // and 2 the tessellation flags, and the vertex stage in slot 0 none. The patch size, by
        // contrast, is given to each stage, the vertex and fragment stages included.
        for (uint64_t k = 0; k < stageCount; ++k) {
            tscDECODE_PARAMS dp{};
            tscSPEC_LIST list{};
            ASSERT_EQ(tsc_pipe_testctl_decode(k, &dp, &list, nullptr, nullptr), 0);
            const uint32_t extra = list.stage == 4                      ? c.fragmentFlags
                                   : list.stage == 1 || list.stage == 2 ? c.tessellationFlags
                                                                        : 0u;
            EXPECT_EQ(dp.flags & ~0x1000u, 0x2080u | extra) << "stage slot " << list.stage;
            EXPECT_EQ(dp.patchControlPoints, c.lowerLeft ? 3u : 0u);
            tscCOMPILE_PARAMS cp{};
            ASSERT_EQ(tsc_pipe_testctl_compile(k, &cp, nullptr, nullptr), 0);
            EXPECT_EQ(cp.applicationId, c.applicationId);
            EXPECT_EQ(cp.options, c.compileOptions) << "stage slot " << list.stage;
        }
        tscLINK_PARAMS lp{};
        uint32_t entries = 0;
        // Record 0 is the link of this case because the counters were reset at its start. With no
        // array to fill, the call delivers the parameters and the number of entries only.
        ASSERT_EQ(tsc_pipe_testctl_link(0, &lp, nullptr, 0, &entries), 0);
        EXPECT_EQ(lp.applicationId, c.applicationId);
        EXPECT_EQ(lp.options, c.linkOptions);
        __vk_DestroyPipeline(device, p, nullptr);
        __vk_DestroyRenderPass(device, rp, nullptr);
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        for (VkShaderModule m : modules)
            __vk_DestroyShaderModule(device, m, nullptr);
        __vk_DestroyDevice(device, nullptr);
        __vk_DestroyInstance(instance, nullptr);
        // Each case is checked on its own, after its device and instance are gone, so that a
        // shader left behind is reported under the name of the case that lost it.
        EXPECT_EQ(tsc_pipe_testctl_live_shaders(), 0);
        if (c.environment != nullptr)
            unsetenv(c.environment);
    }
}

} // namespace
