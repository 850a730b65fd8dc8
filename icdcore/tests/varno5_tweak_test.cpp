// The application-rule table: which rows a device selects for its
// application's name, the hooks pipeline creation and destruction call
// through a row copy (with rows the test installs), chip slots 45 and 46,
// the link flags a rule sets reaching the back end, and the match hooks of
// the driver's own rows on pipelines built to fit them or miss by one fact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "glsl_spirv.h"
#include "tsc_pipeline_testctl.h"
#include "varno5_chip.h"
#include "varno5_pipeline.h"
#include "varno5_tweak.h"
#include "varno5_tweak_match.h"
#include "varno5_tweak_objects.h"
#include "varno5_tweak_words.h"
#include "vk_chip_table.h"
#include "vk_command_buffer.h"
#include "vk_device_fixture.h"
#include "vk_pipeline.h"
#include "vk_shader_module.h"

namespace {

using icdtest::OpCount;

// Hook calls that the test rows record, in order.
std::vector<std::string> gCalls;

// Stores each pattern character complemented, as the driver's own rows do: 'B' (0x42) becomes
// 0xBD. The copy loop checks no bound, so a pattern has to be shorter than the name array. All
// hooks but match start as the driver's defaults, and a test then replaces just those it wants to
// watch.
varno5_tweak_row testRow(uint64_t id, const char *pattern,
                         uint32_t (*match)(__vkDevice *, __vkPipeline *, const void *)) {
    // The zero fill supplies the terminator of the name, which the loop does not write, and an
    // empty pattern leaves the name starting with that terminator.
    varno5_tweak_row r{};
    for (size_t i = 0; pattern[i] != '\0'; ++i)
        r.name[i] = static_cast<char>(~static_cast<unsigned char>(pattern[i]));
    r.id = id;
    r.match = match;
    r.tweak = default_tweak;
    r.collect = default_collect;
    r.set = default_set;
    r.cleanup = default_cleanup;
    r.copy = default_copy;
    r.mark = default_mark;
    r.write = default_write;
    return r;
}

// A zero result makes pipeline creation go on to the next selected row. The logged call shows that
// the row was asked at all.
uint32_t refuse(__vkDevice *, __vkPipeline *, const void *) {
    gCalls.push_back("refuse");
    return 0;
}
// A nonzero result ends the search: this row is copied for the pipeline and later rows are not
// asked.
uint32_t accept(__vkDevice *, __vkPipeline *, const void *) {
    gCalls.push_back("accept");
    return 1;
}

// Gives each test a device whose selected rows are the fixture's own. The device refers to the
// elements of rows in place, so a test may change a hook there after SetUp and the next pipeline
// sees it. For the same reason rows must not be resized or reassigned while the device lives.
class TweakTable : public icdtest::DeviceTest {
  protected:
    std::string appName = "ScenicBench";
    VkApplicationInfo app{};
    std::vector<varno5_tweak_row> rows;

    // The name is read from appName at the time of the call, so a derived fixture picks another
    // application by assigning appName before it runs this SetUp.
    const VkApplicationInfo *appInfo() override {
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = appName.c_str();
        return &app;
    }
    void SetUp() override {
        gCalls.clear();
        tsc_pipe_testctl_reset();
        // All three patterns occur in "ScenicBench", so the device selects all three in this
        // order: one that refuses, one that accepts, and one that would accept but comes too late.
        rows = {testRow(0, "Bench", refuse), testRow(1, "Scenic", accept), testRow(2, "", accept)};
        varno5_tweak_useTable(rows.data(), static_cast<uint32_t>(rows.size()));
        // Has to follow useTable: rows are selected while the device is created, so a table
        // installed afterwards would not affect this device.
        icdtest::DeviceTest::SetUp();
    }
    void TearDown() override {
        // The device goes first because it still points into rows; then the table is reset so that
        // no later device looks at the rows of a finished test.
        icdtest::DeviceTest::TearDown();
        varno5_tweak_useTable(nullptr, 0);
    }
    const varno5_chipModule *module() const { return dev()->chipModule; }

    VkShaderModule shaderModule(const std::vector<uint32_t> &w) {
        return icdtest::tweakShaderModule(device, w);
    }
};

class TweakSelection : public icdtest::StandInTest {};

// Selection at device creation, one device per application name.
TEST_F(TweakSelection, RowsWhosePatternOccursInTheNameInTableOrder) {
    // The expected numbers are row ids, which equal the positions in the table below, so each list
    // checks both the choice and the order. For "scenicbench" neither "Bench" nor "Scenic" occurs,
    // as case counts, which leaves row 2 and the empty pattern of row 3.
    struct Case {
        const char *name; // nullptr: no application info
        std::vector<uint64_t> rows;
    } cases[] = {
        {"ScenicBench", {0, 1, 3}}, // both patterns, and the empty one
        {"My Bench 2", {0, 3}},     // anywhere in the name
        {"scenicbench", {2, 3}},    // case-sensitive
        {"Scen", {3}},              // a part of a pattern is not enough
        {"", {}},                   // an empty name selects nothing
        {nullptr, {}},              // nor does no name
    };
    std::vector<varno5_tweak_row> rows = {testRow(0, "Bench", refuse), testRow(1, "Scenic", refuse),
                                          testRow(2, "scenic", refuse), testRow(3, "", refuse)};
    varno5_tweak_useTable(rows.data(), static_cast<uint32_t>(rows.size()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(none)");
        icdtest::CountingAllocator alloc;
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.pApplicationName = c.name;
        // The last case passes no application info whatever, rather than a structure with a null
        // name.
        VkInstance inst = createInstance(c.name != nullptr ? &app : nullptr);
        VkPhysicalDevice pd = VK_NULL_HANDLE;
        uint32_t n = 1;
        // With room for one handle the call may return VK_INCOMPLETE, a positive code, when there
        // are more devices; only negative codes are errors.
        ASSERT_GE(__vk_EnumeratePhysicalDevices(inst, &n, &pd), VK_SUCCESS);
        static const float priority = 1.0f;
        VkDeviceQueueCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
        VkDeviceCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        ci.queueCreateInfoCount = 1;
        ci.pQueueCreateInfos = &q;
        VkDevice d = VK_NULL_HANDLE;
        ASSERT_EQ(__vk_CreateDevice(pd, &ci, &alloc.callbacks, &d), VK_SUCCESS);
        const varno5_chipModule *m = __vk_FromHandle<__vkDevice>(d)->chipModule;
        // An assertion rather than an expectation, because the loop below indexes tweakRows by the
        // expected count.
        ASSERT_EQ(m->tweakRowCount, c.rows.size());
        // When nothing is selected the module holds a null pointer, not an empty array.
        EXPECT_EQ(m->tweakRows == nullptr, c.rows.empty());
        for (size_t i = 0; i < c.rows.size(); ++i)
            EXPECT_EQ(static_cast<const varno5_tweak_row *>(m->tweakRows[i])->id, c.rows[i]);
        // Destroyed with the callbacks it was created with, so the live count of this allocator
        // has to return to zero, including the selected-row array.
        __vk_DestroyDevice(d, &alloc.callbacks);
        EXPECT_EQ(alloc.live, 0);
        __vk_DestroyInstance(inst, nullptr);
    }
    // The rows are local to this test, so the table must stop pointing at them before they go out
    // of scope.
    varno5_tweak_useTable(nullptr, 0);
}

// The driver's own table: the runner's name selects the 32 conformance
// rows, the cube application row 0; stored patterns are complemented.
TEST_F(TweakSelection, DriverTableRows) {
    for (uint32_t r = 0; r < VARNO5_TWEAK_ROW_COUNT; ++r) {
        const varno5_tweak_row &row = varno5_tweakTable[r];
        // A row's id is its index in the table, which lets the ranges below be read as ids too.
        EXPECT_EQ(row.id, r);
        EXPECT_EQ(row.reserved, 0u);
        const std::string expected = r == 0 ? "Cube" : "ScenicBench";
        std::string decoded;
        // Complementing a byte twice restores it, so this undoes the storage form; the zero
        // terminator itself is stored uncomplemented.
        for (size_t i = 0; row.name[i] != '\0'; ++i)
            decoded += static_cast<char>(~static_cast<unsigned char>(row.name[i]));
        EXPECT_EQ(decoded, expected) << "row " << r;
        EXPECT_NE(row.match, nullptr);
        EXPECT_EQ(row.collect, default_collect);
        EXPECT_EQ(row.set, default_set);
        EXPECT_EQ(row.cleanup, default_cleanup);
        EXPECT_EQ(row.copy, default_copy);
        EXPECT_EQ(row.mark, default_mark);
        EXPECT_EQ(row.write, default_write);
        // Twelve rows, 15 to 18 and 23 to 30, bring a tweak hook of their own. The others must
        // keep the default, so a row that gains or loses a hook has to be reflected here.
        const bool optionRow = (r >= 15 && r <= 18) || (r >= 23 && r <= 30);
        EXPECT_EQ(row.tweak != default_tweak, optionRow) << "row " << r;
    }
}

// The selected-row array of 37 rows (296 bytes, a size nothing else of a
// device asks for) is refused: creation fails and leaves nothing.
TEST_F(TweakTable, FailedSelectionAllocationFailsDeviceCreationLeavingNothing) {
    // The empty pattern occurs in any nonempty name, so all 37 copies are selected and the array
    // takes 37 * 8 = 296 bytes.
    std::vector<varno5_tweak_row> many(37, testRow(0, "", refuse));
    // Affects only devices created from here on; the fixture's own device has already chosen from
    // rows.
    varno5_tweak_useTable(many.data(), static_cast<uint32_t>(many.size()));
    // Refuses by exact size, so the failure hits the selected-row array and no other allocation.
    // If another device allocation ever came to 296 bytes, the row count would have to change.
    icdtest::RefusingAllocator state(37 * sizeof(void *));
    static const float priority = 1.0f;
    VkDeviceQueueCreateInfo q{};
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &q;
    VkDevice d = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateDevice(physical, &ci, &state.callbacks, &d), VK_ERROR_OUT_OF_HOST_MEMORY);
    // Exactly one refusal shows that the intended allocation was reached and that creation did not
    // try it again.
    EXPECT_EQ(state.refused, 1);
    EXPECT_EQ(state.live, 0);
    // With the array granted the device holds all 37.
    icdtest::CountingAllocator counting;
    ASSERT_EQ(createDevice(&d, &counting), VK_SUCCESS);
    EXPECT_EQ(__vk_FromHandle<__vkDevice>(d)->chipModule->tweakRowCount, 37u);
    __vk_DestroyDevice(d, &counting.callbacks);
    EXPECT_EQ(counting.live, 0);
}

// Hooks that log their name and the id of the row copy they receive. The result of tweak is a
// static member because hooks are plain function pointers and cannot carry state of their own.
struct Recorder {
    static VkResult tweak(__vkDevice *, __vkPipeline *p, const void *, varno5_tweak_row *copy) {
        // The copy must already be attached to the chip pipeline when the hook runs, so a hook can
        // find it from either side.
        EXPECT_EQ(p->chipPipeline->tweakRow, copy);
        gCalls.push_back("tweak " + std::to_string(copy->id));
        return gTweakResult;
    }
    static VkResult collect(__vkDevice *, __vkPipeline *p, varno5_tweak_row *copy) {
        EXPECT_EQ(p->chipPipeline->tweakRow, copy);
        gCalls.push_back("collect " + std::to_string(copy->id));
        return VK_ERROR_UNKNOWN; // ignored
    }
    static VkResult cleanup(__vkDevice *, varno5_tweak_row *copy) {
        gCalls.push_back("cleanup " + std::to_string(copy->id)); // still readable
        return VK_ERROR_UNKNOWN;
    }
    // Success from a copy hook means that the copy has been done, which slot 45 reports as 1. The
    // default hook gives the opposite answer.
    static VkResult copyDone(__vkCommandBuffer *, __vkDevice *, __vkPipeline *, __vkImage *,
                             __vkBuffer *, varno5_tweak_row *) {
        return VK_SUCCESS;
    }
    // An error from a write hook means that the write was not handled, which slot 46 reports as 0,
    // again the opposite of the default hook.
    static VkResult writeDeclined(__vkCommandBuffer *, __vkBuffer *) { return VK_ERROR_UNKNOWN; }
    static inline VkResult gTweakResult = VK_SUCCESS;
};

// Prepares a minimal vertex and fragment pipeline. The create info points at sibling members, so
// one test can create from it several times, changing rows or modules in between.
class TweakPipeline : public TweakTable {
  protected:
    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkPipelineShaderStageCreateInfo stages[2]{};
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    VkPipelineRasterizationStateCreateInfo raster{};
    VkPipelineMultisampleStateCreateInfo multisample{};
    VkGraphicsPipelineCreateInfo ci{};

    void SetUp() override {
        TweakTable::SetUp();
        // The base SetUp has already filled rows and created the device; the hooks can still be
        // replaced here because the device refers to these same elements.
        for (varno5_tweak_row &r : rows) {
            r.tweak = Recorder::tweak;
            r.collect = Recorder::collect;
            r.cleanup = Recorder::cleanup;
        }
        // The static member outlives a test, so a failure code set by an earlier test would
        // otherwise leak into this one.
        Recorder::gTweakResult = VK_SUCCESS;
        // Static, so the GLSL is compiled once per process and the words are reused by each test
        // of the fixture.
        static const std::vector<uint32_t> vw = icdtest::glslToSpirv(
            "#version 450\nlayout(location = 0) in vec4 p;\nvoid main() { gl_Position = p; }\n",
            "vert");
        static const std::vector<uint32_t> fw = icdtest::glslToSpirv(
            "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n",
            "frag");
        vs = shaderModule(vw);
        fs = shaderModule(fw);
        VkPipelineLayoutCreateInfo plci{};
        plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        ASSERT_EQ(__vk_CreatePipelineLayout(device, &plci, nullptr, &layout), VK_SUCCESS);
        pass = icdtest::tweakColorPass(device);
        for (uint32_t i = 0; i < 2; ++i) {
            stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stages[i].pName = "main";
        }
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vs;
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fs;
        assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        raster.lineWidth = 1.0f;
        multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        ci.stageCount = 2;
        ci.pStages = stages;
        ci.pInputAssemblyState = &assembly;
        ci.pRasterizationState = &raster;
        ci.pMultisampleState = &multisample;
        ci.layout = layout;
        ci.renderPass = pass;
    }
    void TearDown() override {
        __vk_DestroyRenderPass(device, pass, nullptr);
        __vk_DestroyPipelineLayout(device, layout, nullptr);
        __vk_DestroyShaderModule(device, vs, nullptr);
        __vk_DestroyShaderModule(device, fs, nullptr);
        // Comes last because it destroys the device that the objects above belong to.
        TweakTable::TearDown();
    }
    // Clears the handle before the call, so a test can tell a handle written by a failed creation
    // from a leftover one.
    VkResult create(VkPipeline *p) {
        *p = VK_NULL_HANDLE;
        return __vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, p);
    }
    // Returns null when no row accepted the pipeline. The copy belongs to the pipeline and is gone
    // once that is destroyed.
    static varno5_tweak_row *rowCopy(VkPipeline p) {
        return static_cast<varno5_tweak_row *>(
            __vk_FromHandle<__vkPipeline>(p)->chipPipeline->tweakRow);
    }
};

TEST_F(TweakPipeline, FirstAcceptingRowIsCopiedAndItsHooksCalledInOrder) {
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(create(&p), VK_SUCCESS);
    // Row 0 refuses, row 1 accepts; row 2 (also accepting) is never asked.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"refuse", "accept", "tweak 1", "collect 1"}));
    varno5_tweak_row *copy = rowCopy(p);
    ASSERT_NE(copy, nullptr);
    // The pipeline must own a separate copy: hooks may change it for one pipeline without touching
    // the table that others match against.
    EXPECT_NE(copy, &rows[1]);
    EXPECT_EQ(std::memcmp(copy->name, rows[1].name, sizeof copy->name), 0);
    gCalls.clear();
    __vk_DestroyPipeline(device, p, nullptr);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"cleanup 1"}));
}

TEST_F(TweakPipeline, FailingTweakFailsCreationLeavingNothing) {
    // Taken after SetUp, so the modules, layout and render pass are part of the baseline.
    const int64_t before = alloc.live;
    for (VkResult failure : {VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_ERROR_INITIALIZATION_FAILED}) {
        Recorder::gTweakResult = failure;
        gCalls.clear();
        VkPipeline p = VK_NULL_HANDLE;
        // Two different codes are tried to show that the hook's result is handed through unchanged
        // and not replaced by a fixed error.
        EXPECT_EQ(create(&p), failure);
        EXPECT_EQ(p, VK_NULL_HANDLE);
        EXPECT_EQ(alloc.live, before);
        // The failed copy is freed without its cleanup and nothing compiled.
        EXPECT_EQ(gCalls, (std::vector<std::string>{"refuse", "accept", "tweak 1"}));
        EXPECT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 0u);
    }
}

TEST_F(TweakPipeline, RowCopyAllocationFailureFailsCreation) {
    // Refuses just the allocation with the size of a row, which is the copy made after a match.
    icdtest::RefusingAllocator state(sizeof(varno5_tweak_row));
    VkPipeline p = VK_NULL_HANDLE;
    EXPECT_EQ(__vk_CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &ci, &state.callbacks, &p),
              VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(state.refused, 1);
    EXPECT_EQ(p, VK_NULL_HANDLE);
    EXPECT_EQ(state.live, 0);
    // No "tweak 1" follows: the copy is allocated after the match and before the tweak hook, so
    // its failure ends creation between the two.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"refuse", "accept"}));
}

// The instance of another application (id not 50) never asks a row.
class TweakOtherApplication : public TweakPipeline {
  protected:
    void SetUp() override {
        // Must be set before the base SetUp, which hands the name to the instance. It contains
        // "Scenic" but not "Bench".
        appName = "Scenic Explorer";
        TweakPipeline::SetUp();
    }
};

TEST_F(TweakOtherApplication, NoMatchCallWithoutTheRunnerId) {
    // Shows that rows were selected, so the empty call log below comes from the application's id
    // and not from an empty selection.
    ASSERT_EQ(module()->tweakRowCount, 2u); // "Scenic" and the empty pattern
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(create(&p), VK_SUCCESS);
    EXPECT_TRUE(gCalls.empty());
    EXPECT_EQ(rowCopy(p), nullptr);
    __vk_DestroyPipeline(device, p, nullptr);
    EXPECT_TRUE(gCalls.empty());
}

// Slots 45 and 46 through the bound graphics pipeline's row copy.
TEST_F(TweakPipeline, CopyAndWriteSlots) {
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(create(&p), VK_SUCCESS);
    // A zeroed command buffer with just a device and, later, a graphics pipeline is all that the
    // two slots are given here.
    __vkCommandBuffer cb{};
    cb.device = dev();
    EXPECT_EQ(__vkChipTable.tweakCopy, varno5_tweakCopy);
    EXPECT_EQ(__vkChipTable.tweakWrite, varno5_tweakWrite);
    // No pipeline bound.
    EXPECT_EQ(varno5_tweakCopy(&cb, nullptr, nullptr), 0u);
    EXPECT_EQ(varno5_tweakWrite(&cb, nullptr), 0u);
    cb.graphicsPipeline = __vk_FromHandle<__vkPipeline>(p);
    // Default hooks: the copy is not done, the write is handled (and does
    // nothing).
    EXPECT_EQ(varno5_tweakCopy(&cb, nullptr, nullptr), 0u);
    EXPECT_EQ(varno5_tweakWrite(&cb, nullptr), 1u);
    // The hooks are changed in the pipeline's copy, not in rows[1], which proves that the slots
    // call through the copy.
    rowCopy(p)->copy = Recorder::copyDone;
    rowCopy(p)->write = Recorder::writeDeclined;
    EXPECT_EQ(varno5_tweakCopy(&cb, nullptr, nullptr), 1u);
    EXPECT_EQ(varno5_tweakWrite(&cb, nullptr), 0u);
    __vk_DestroyPipeline(device, p, nullptr);
    // A pipeline without row copy.
    rows[1].match = refuse;
    rows[2].match = refuse;
    ASSERT_EQ(create(&p), VK_SUCCESS);
    ASSERT_EQ(rowCopy(p), nullptr);
    cb.graphicsPipeline = __vk_FromHandle<__vkPipeline>(p);
    EXPECT_EQ(varno5_tweakCopy(&cb, nullptr, nullptr), 0u);
    EXPECT_EQ(varno5_tweakWrite(&cb, nullptr), 0u);
    __vk_DestroyPipeline(device, p, nullptr);
}

// A rule's link flags reach the linker of a matched pipeline, and stay on
// the module for later pipelines; an unmatched pipeline of fresh modules
// gets the usual optimisation word.
TEST_F(TweakPipeline, LinkFlagsOfARuleReachTheLinker) {
    VkPipeline plain = VK_NULL_HANDLE;
    // The unmatched pipeline is created first, since the rule's flags would stay on the fragment
    // module and show up in its link as well.
    rows[1].match = refuse;
    rows[2].match = refuse;
    ASSERT_EQ(create(&plain), VK_SUCCESS);
    tscLINK_PARAMS unmatched{};
    uint32_t count = 0;
    ASSERT_EQ(tsc_pipe_testctl_link(0, &unmatched, nullptr, 0, &count), 0);
    EXPECT_EQ(__vk_FromHandle<__vkShaderModule>(fs)->linkFlags, 0u);

    rows[1].match = accept;
    // Takes the place of the recording hook, so the driver's own rule now runs on the fixture's
    // modules.
    rows[1].tweak = deqp_vk_graphics_lotsIds_tweak;
    VkPipeline matched = VK_NULL_HANDLE;
    ASSERT_EQ(create(&matched), VK_SUCCESS);
    const __vkShaderModule *f = __vk_FromHandle<__vkShaderModule>(fs);
    // Sets bit 6, bits 32 to 37 and bits 39 to 51; bit 38 stays clear. The vertex module, checked
    // below, gets none of them.
    EXPECT_EQ(f->linkFlags, 0x000FFFBF00000040ull);
    EXPECT_EQ(f->backEndOptions, 4u);
    EXPECT_EQ(__vk_FromHandle<__vkShaderModule>(vs)->linkFlags, 0u);
    tscLINK_PARAMS lp{};
    // Link records count from the reset in SetUp: 0 is the unmatched pipeline, 1 the matched one.
    ASSERT_EQ(tsc_pipe_testctl_link(1, &lp, nullptr, 0, &count), 0);
    EXPECT_EQ(lp.optimize, 0x000FFFBF00000040ull);
    EXPECT_NE(unmatched.optimize, lp.optimize);
    __vk_DestroyPipeline(device, matched, nullptr);
    __vk_DestroyPipeline(device, plain, nullptr);
}

// A module's compile flag word joins the compile options of its stage only.
TEST_F(TweakPipeline, CompileFlagsOfAModuleReachItsStageCompile) {
    rows[1].match = refuse;
    rows[2].match = refuse;
    constexpr uint64_t kBit45 = 1ull << 45;
    // Written straight to the module while all rows refuse, so the bit can reach the compile only
    // by way of the module.
    __vk_FromHandle<__vkShaderModule>(fs)->compileFlags = kBit45;
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(create(&p), VK_SUCCESS);
    const uint64_t compiles = tsc_pipe_testctl_calls(TSC_PIPE_COMPILE);
    ASSERT_GE(compiles, 2u);
    uint32_t seen = 0;
    for (uint64_t n = 0; n < compiles; ++n) {
        tscCOMPILE_PARAMS cp{};
        uint32_t stage = 0;
        uint64_t bits = 0;
        ASSERT_EQ(tsc_pipe_testctl_compile(n, &cp, &stage, &bits), 0);
        const bool fragment = stage == 4; // the pipeline's fragment slot
        if ((cp.options & kBit45) != 0) {
            ++seen;
            EXPECT_TRUE(fragment) << "stage " << stage;
        }
    }
    // Together with the stage check this means one compile carried the bit, and it was the
    // fragment one.
    EXPECT_EQ(seen, 1u);
    __vk_DestroyPipeline(device, p, nullptr);
}

} // namespace

namespace {

// A compute pipeline matched by a rule gets the rule's link bits at its
// link; the compile of its one stage gets the module's compile flags; its
// dispatches call the row copy's set hook.
TEST_F(TweakTable, ComputeRuleFlagsReachTheBackEndAndDispatchesCallItsSetHook) {
    rows[0].match = refuse;
    rows[1].match = accept;
    // This fixture leaves the other hooks at their defaults, so the log below holds match calls
    // only.
    rows[1].tweak = deqp_vk_compute_zero_initialize_workgroup_memory_tweak;
    static const std::vector<uint32_t> words = icdtest::glslToSpirv(
        "#version 450\nlayout(local_size_x = 4) in;\n"
        "layout(std430, binding = 0) buffer B { uint v[]; } b;\n"
        "void main() { b.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }\n",
        "comp");
    const VkShaderModule cs = shaderModule(words);
    // Set by hand in the compile word. The rule sets a bit of the same number in the link word,
    // which is a separate field.
    __vk_FromHandle<__vkShaderModule>(cs)->compileFlags = 1ull << 45;
    VkDescriptorSetLayout set = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    icdtest::tweakComputeLayout(device, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}, &set, &layout);
    const VkComputePipelineCreateInfo ci = icdtest::tweakComputeInfo(cs, layout);
    VkPipeline p = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateComputePipelines(device, VK_NULL_HANDLE, 1, &ci, nullptr, &p), VK_SUCCESS);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"refuse", "accept"}));
    const auto *copy = static_cast<const varno5_tweak_row *>(
        __vk_FromHandle<__vkPipeline>(p)->chipPipeline->tweakRow);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->id, 1u);
    constexpr uint64_t kBits = 0x0000200800000000ull; // bits 35 and 45
    EXPECT_EQ(__vk_FromHandle<__vkShaderModule>(cs)->linkFlags, kBits);
    tscLINK_PARAMS lp{};
    uint32_t count = 0;
    ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_LINK), 1u);
    ASSERT_EQ(tsc_pipe_testctl_link(0, &lp, nullptr, 0, &count), 0);
    // Equality rather than a bit test: the link receives the module's flags and nothing added to
    // them.
    EXPECT_EQ(lp.optimize, kBits);
    ASSERT_EQ(tsc_pipe_testctl_calls(TSC_PIPE_COMPILE), 1u);
    tscCOMPILE_PARAMS cp{};
    uint32_t stage = 0;
    uint64_t seen = 0;
    ASSERT_EQ(tsc_pipe_testctl_compile(0, &cp, &stage, &seen), 0);
    EXPECT_NE(cp.options & (1ull << 45), 0u);

    // Dispatches call the row copy's set hook with the dispatch's words.
    static std::vector<std::vector<uint32_t>> sets;
    // A captureless lambda, as the hook is a plain function pointer; this is why the log it fills
    // is static. It goes into this pipeline's copy, so the table row stays as it was.
    const_cast<varno5_tweak_row *>(copy)->set = [](__vkCommandBuffer *, const uint32_t *info,
                                                   varno5_tweak_row *) {
        // Copies the eight words out instead of keeping the pointer, so the later comparison does
        // not depend on how long the caller's array lives.
        sets.emplace_back(info, info + 8);
        return VK_SUCCESS;
    };
    VkCommandPoolCreateInfo pci{};
    pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    VkCommandPool pool = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateCommandPool(device, &pci, nullptr, &pool), VK_SUCCESS);
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = pool;
    ai.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_AllocateCommandBuffers(device, &ai, &cmd), VK_SUCCESS);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    ASSERT_EQ(__vk_BeginCommandBuffer(cmd, &bi), VK_SUCCESS);
    __vk_CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p);
    __vk_CmdDispatch(cmd, 3, 2, 1);
    VkBufferCreateInfo bci{};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = 64;
    bci.usage = VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    VkBuffer indirect = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBuffer(device, &bci, nullptr, &indirect), VK_SUCCESS);
    // Three 32-bit group counts at offset 16 end at byte 28, well inside the 64-byte buffer.
    __vk_CmdDispatchIndirect(cmd, indirect, 16);
    const uint64_t h = reinterpret_cast<uint64_t>(indirect);
    // Word 0 is 0 for a direct and 1 for an indirect dispatch. The direct one fills words 1 to 3
    // with its group counts; the indirect one leaves them zero and gives the buffer handle, low
    // half first, in words 4 and 5 and the offset 16 in word 6.
    const std::vector<std::vector<uint32_t>> expected = {
        {0, 3, 2, 1, 0, 0, 0, 0},
        {1, 0, 0, 0, static_cast<uint32_t>(h), static_cast<uint32_t>(h >> 32), 16, 0}};
    EXPECT_EQ(sets, expected);
    // Destroying the pool frees the command buffer that still refers to the pipeline and the
    // indirect buffer, so it precedes both.
    __vk_DestroyCommandPool(device, pool, nullptr);
    __vk_DestroyBuffer(device, indirect, nullptr);
    __vk_DestroyPipeline(device, p, nullptr);
    __vk_DestroyPipelineLayout(device, layout, nullptr);
    __vk_DestroyDescriptorSetLayout(device, set, nullptr);
    __vk_DestroyShaderModule(device, cs, nullptr);
}

} // namespace
