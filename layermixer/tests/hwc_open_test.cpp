/* Opening and closing the composer: names, the 2D core, feature 14, the
 * feature flags with their banner, and what a failed open leaves behind. */
#include <functional>

#include <cutils/properties.h>

#include "egl_tlm_testctl.h"
#include "hwc_fixture.h"
#include "kal_2d_testctl.h"
#include "kal_gpu_testctl.h"
#include "kal_gralloc_testctl.h"
#include "kal_process_testctl.h"
#include "kal_testctl.h"
#include "tlm_log_testctl.h"

namespace hwc_test {
namespace {

// One attempt to open the composer. The script runs after SetUp's resets and before the module is
// loaded, so it overrides the fixture's defaults, such as feature 14 being on.
struct OpenCase {
    const char *label;
    const char *name;
    std::function<void()> script;
    int result;
    // With nullptr only the result and the leftovers are checked.
    const char *message;   /* a logged message that must appear */
    // Checked both ways: where this is false, the message must not be logged at all.
    bool failedInitialise; /* "Failed to initialize hwcomposer!" expected */
};

// Rewrites the simulated GPU's core list in its reply: the number of cores at byte 40, the type of
// the first at byte 44. gpuList(1, 2) leaves a single core of type 2, the 3D core, so the search
// for a 2D core finds nothing.
void gpuList(uint32_t count, int32_t type0) {
    kal_gpu_testctl_patch_reply(0, 40, count);
    kal_gpu_testctl_patch_reply(0, 44, static_cast<uint32_t>(type0));
}

// Each failing row expects -22 whatever error was injected: the -7 of the core list, the -3 of a
// constructor and the -19 of the framebuffer all reach the caller as -22. The rows that fail
// without the initialise message are the bad names, the framebuffer and the context's own memory.
const OpenCase kOpenCases[] = {
    {"WrongName", "hwcomposer", [] {}, -22, "Invalid device name!", false},
    {"NullName", nullptr, [] {}, -22, "Invalid device name!", false},
    {"No2DCore", "composer", [] { gpuList(1, 2); }, -22, "2D PIPE not found", true},
    {"NoCores", "composer", [] { gpuList(0, 0); }, -22, "2D PIPE not found", true},
    {"ListFails", "composer", [] { kal_gpu_testctl_fail_request(0, 1, -7, 0, 0); }, -22,
     "2D PIPE not found", true},
    {"NoPE20", "composer", [] { kal_testctl_set_feature(14, 0); }, -22,
     "Requires PE20, but not supported", true},
    {"NoEngine", "composer", [] { kal_2d_testctl_fail_call("qxoHAL_Get2DEngine", 1, -3, 0); }, -22,
     nullptr, true},
    {"NoHal", "composer", [] { kal_2d_testctl_fail_call("qxoHAL_Construct", 1, -3, 0); }, -22,
     nullptr, true},
    {"NoOs", "composer", [] { kal_process_testctl_fail_construct(1, -3, 0); }, -22, nullptr, true},
    {"NoFramebuffer", "composer", [] { kal_gralloc_testctl_fail_open("fb0", -19); }, -22, nullptr,
     false},
    {"NoContextMemory", "composer", [] { kal_testctl_fail_call(KAL_SVC_ALLOCATE, 1, -3, 0); }, -22,
     "Out of memory!", false},
    /* A count beyond the 384-byte record is bounded to the types it holds. */
    {"HugeCoreCount", "composer", [] { kal_gpu_testctl_patch_reply(0, 40, 0x7FFFFFFF); }, 0,
     "Talmora HWComposer v2.4", false},
    {"Plain", "composer", [] {}, 0, "Talmora HWComposer v2.4", false},
};

class OpenTable : public ComposerTest, public ::testing::WithParamInterface<OpenCase> {};

// The counts are taken before the script and the load, so whatever the open allocates shows up as
// a difference. A failed open must be back at these counts by itself, a successful one after
// close.
TEST_P(OpenTable, ResultMessagesAndLeftovers) {
    const OpenCase &c = GetParam();
    const int64_t blocks = kal_testctl_live_blocks();
    const int64_t buffers = kal_gralloc_testctl_live_buffers();
    c.script();
    ASSERT_EQ(host.load(&HMI), 0);
    EXPECT_EQ(host.open(c.name), c.result);
    if (c.message != nullptr) {
        EXPECT_TRUE(logged(c.message)) << logText();
    }
    EXPECT_EQ(logged("Failed to initialize hwcomposer!"), c.failedInitialise) << logText();
    if (c.result != 0) {
        EXPECT_EQ(host.device(), nullptr);
        /* Nothing of the failed open stays: blocks, HAL objects, OS
         * objects, framebuffer buffers. */
        EXPECT_EQ(kal_testctl_live_blocks(), blocks);
        EXPECT_EQ(kal_2d_testctl_live_hals(), 0);
        EXPECT_EQ(kal_process_testctl_live_os_objects(), 0);
        EXPECT_EQ(kal_gralloc_testctl_live_buffers(), buffers);
    } else {
        // Closed here and not left to TearDown, because the counts below are only meaningful once
        // the device is gone.
        EXPECT_EQ(host.close(), 0);
        EXPECT_EQ(kal_testctl_live_blocks(), blocks);
        EXPECT_EQ(kal_2d_testctl_live_hals(), 0);
        EXPECT_EQ(kal_2d_testctl_live_engines(), 0);
        EXPECT_EQ(kal_gralloc_testctl_live_buffers(), buffers);
    }
}

INSTANTIATE_TEST_SUITE_P(Composer, OpenTable, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase> &i) {
                             // The label becomes part of the test's name, so labels must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(i.param.label);
                         });

/* Each EGL extension missing: libglvnd keeps what a lookup found for the
 * process, so each case runs in a process of its own. */
TEST_F(ComposerTest, WithoutRenderBufferLookupOpenFails) {
    // Hidden before the open, which does the lookup: a pointer found earlier in the process would
    // be kept and the open would succeed.
    tlm_egl_testctl_hide("eglGetRenderBufferTLM");
    ASSERT_EQ(host.load(&HMI), 0);
    EXPECT_EQ(host.open(), -22);
    EXPECT_TRUE(logged("eglGetRenderBufferTLM not found!"));
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

TEST_F(ComposerTest, WithoutPostLookupOpenFails) {
    tlm_egl_testctl_hide("eglPostBufferTLM");
    ASSERT_EQ(host.load(&HMI), 0);
    EXPECT_EQ(host.open(), -22);
    // "(nil)" is how glibc prints a null pointer with %p, so this text depends on the C library.
    EXPECT_TRUE(logged("eglPostBufferTLM=(nil)!")) << logText();
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

TEST_F(ComposerTest, CloseWithoutDeviceIsInvalid) {
    ASSERT_EQ(host.load(&HMI), 0);
    hw_device_t *dev = nullptr;
    // Opened through the module's own method and not through the host, so TearDown does not know
    // this device and the test has to close it.
    ASSERT_EQ(HMI.methods->open(&HMI, "composer", &dev), 0);
    // The rejected call must leave the real device open, as the last line still closes it with 0.
    EXPECT_EQ(dev->close(nullptr), -22);
    EXPECT_TRUE(logged("Invalid device!"));
    EXPECT_EQ(dev->close(dev), 0);
}

TEST_F(ComposerTest, DeviceRecordAndEngineSetUp) {
    // Set before the open, because the mode is queried while the device is being set up.
    kal_2d_testctl_set_super_tile_mode(2);
    openComposer();
    hwc_composer_device_1_t *dev = host.device();
    EXPECT_EQ(dev->common.tag, static_cast<uint32_t>(HARDWARE_DEVICE_TAG));
    EXPECT_EQ(dev->common.version, 0x01030001u);
    EXPECT_EQ(dev->common.module, &HMI);
    EXPECT_EQ(dev->dump, nullptr);
    EXPECT_EQ(std::string(HMI.id), "hwcomposer_tlm");
    EXPECT_EQ(std::string(HMI.name), "Hardware Composer Module");
    /* The simulated GPU has a separate 2D core beside its 3D core: the
     * super-tile mode is read from the 3D core, the engine set up on the 2D
     * core, and the caller's hardware type restored. */
    EXPECT_EQ(context()->separated2D, 1);
    // Beginnings of the expected log lines, in call order. An entry without arguments accepts any;
    // the core types passed to qxoHAL_SetHardwareType are checked separately below.
    const char *expected[] = {
        "qxoHAL_GetHardwareType",  "qxoHAL_SetHardwareType(", "qxoHAL_QuerySuperTileMode",
        "qxoHAL_SetHardwareType(", "qxoHAL_Get2DEngine",      "qxo2D_SetStateU32(1, 1)",
        "qxo2D_SetStateU32(8, 1)", "qxo2D_SetStateU32(2, 3)", "qxoHAL_SetHardwareType(",
    };
    std::vector<std::string> lines;
    char buf[256];
    // The log ends at the first negative return. Surface calls and calls starting with qxoHAL_C,
    // such as qxoHAL_Construct, are dropped, so that only the core selection and the engine states
    // are compared.
    for (size_t i = 0; kal_2d_testctl_log_line(i, buf, sizeof buf) >= 0; ++i)
        if (std::string(buf).rfind("qxoSURF", 0) != 0 && std::string(buf).rfind("qxoHAL_C", 0) != 0)
            lines.push_back(buf);
    // Fatal on a mismatch, since the checks below index up to lines[8].
    ASSERT_EQ(lines.size(), sizeof expected / sizeof expected[0]);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    // The last argument is the core type: 2 selects the 3D core, 3 the 2D core, and the final 2 is
    // the caller's type put back.
    EXPECT_NE(lines[1].find(", 2)"), std::string::npos);
    EXPECT_NE(lines[3].find(", 3)"), std::string::npos);
    EXPECT_NE(lines[8].find(", 2)"), std::string::npos);
    uint32_t state = 0;
    ASSERT_EQ(kal_2d_testctl_engine_state(context()->engine, 2, &state), 0);
    EXPECT_EQ(state, 3u);
    // Closed explicitly so that the release of the filter buffer can be counted before the test
    // ends.
    EXPECT_EQ(host.close(), 0);
    EXPECT_EQ(kal_2d_testctl_calls("qxo2D_FreeFilterBuffer"), 1u);
}

TEST_F(ComposerTest, StretchFilterPropertyTakesItsFirstDigit) {
    // Parsed as a whole number this would give 37; the expected 3 shows that the first character
    // alone decides.
    ASSERT_EQ(property_set("vendor.hwc.stretch.filter", "37"), 0);
    openComposer();
    EXPECT_EQ(context()->stretchFilter, 3);
    EXPECT_TRUE(logged("Filter stretch      : YES"));
}

/* Feature sets → flags, engine state 5 and banner, worked out by hand from
 * the probing order. */
struct FeatureCase {
    const char *label;
    std::vector<uint32_t> features;
    /* yuvSeparateStride, multiSourceBlit, multiSourceEx, scaling, sourceMirror,
     * maxSourceCount, byteAlignment, sourceRotation, linearAnyOrigin,
     * sourceOffsets, maxYuvSources, yuvFilterBlit, tiledInput, compression,
     * filterMirror */
    std::vector<int32_t> flags;
    // Engine state 5 after the open: 1 for feature 142 alone, but 0 once 122 is on as well.
    uint32_t state5;
};

// The combined rows show which feature wins. 122 with 142 gives the same flags as 122 alone. 75
// with 122 keeps the 8 sources of 75 over the 4 of 122, but takes the 8 YUV sources of 122 over
// the 1 of 75. Only199 is the one row where linearAnyOrigin is 0.
const FeatureCase kFeatureCases[] = {
    {"None", {}, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 0},
    {"Only142", {142}, {0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 8, 0, 0, 0, 0}, 1},
    {"Only68", {68}, {0, 1, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 0},
    {"Only75", {75}, {0, 0, 1, 0, 1, 8, 1, 0, 1, 0, 1, 0, 0, 0, 0}, 0},
    {"Only122", {122}, {0, 1, 0, 1, 0, 4, 0, 0, 1, 1, 8, 0, 0, 0, 0}, 0},
    {"With122And142", {122, 142}, {0, 1, 0, 1, 0, 4, 0, 0, 1, 1, 8, 0, 0, 0, 0}, 0},
    {"With75And122", {75, 122}, {0, 1, 1, 1, 1, 8, 1, 0, 1, 1, 8, 0, 0, 0, 0}, 0},
    {"Only199", {199}, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"Only130", {130}, {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0}, 0},
    {"Inputs", {91, 61, 170, 115}, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1}, 0},
};

class FeatureTable : public ComposerTest, public ::testing::WithParamInterface<FeatureCase> {};

TEST_P(FeatureTable, FlagsStateAndBanner) {
    const FeatureCase &c = GetParam();
    // Added to feature 14 from SetUp, and before the open, which derives the flags from them.
    for (uint32_t f : c.features)
        kal_testctl_set_feature(f, 1);
    openComposer();
    const hwcContext *x = context();
    // The order must match the list in FeatureCase, as the vectors are compared position by
    // position.
    const std::vector<int32_t> got = {x->yuvSeparateStride, x->multiSourceBlit, x->multiSourceEx,
                                      x->scaling,           x->sourceMirror,    x->maxSourceCount,
                                      x->byteAlignment,     x->sourceRotation,  x->linearAnyOrigin,
                                      x->sourceOffsets,     x->maxYuvSources,   x->yuvFilterBlit,
                                      x->tiledInput,        x->compression,     x->filterMirror};
    EXPECT_EQ(got, c.flags);
    uint32_t state5 = 0;
    ASSERT_EQ(kal_2d_testctl_engine_state(x->engine, 5, &state5), 0);
    EXPECT_EQ(state5, c.state5);
    const auto yn = [](int32_t v) { return std::string(v ? "YES" : "NO"); };
    EXPECT_TRUE(logged("Multi-source blit   : " + yn(x->multiSourceBlit) + "\n"));
    // The count is logged only when multi-source blit is on: Only75 has a count of 8 but no
    // multi-source blit, so its line must be absent. The closing line feed keeps a count of 1 from
    // matching 16.
    EXPECT_EQ(logged("  Max source count  : " + std::to_string(x->maxSourceCount) + "\n"),
              x->multiSourceBlit != 0)
        << logText();
    EXPECT_TRUE(logged("YUV separate stride : " + yn(x->yuvSeparateStride)));
    EXPECT_TRUE(logged("Tiled input         : " + yn(x->tiledInput)));
    EXPECT_TRUE(logged("Compression         : " + yn(x->compression)));
    EXPECT_TRUE(logged("OPF/YUV blit        : " + yn(x->yuvFilterBlit)));
}

INSTANTIATE_TEST_SUITE_P(Composer, FeatureTable, ::testing::ValuesIn(kFeatureCases),
                         [](const ::testing::TestParamInfo<FeatureCase> &i) {
                             return std::string(i.param.label);
                         });

} // namespace
} // namespace hwc_test
