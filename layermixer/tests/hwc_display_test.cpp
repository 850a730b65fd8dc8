/* Display records and the display methods: configurations, attributes,
 * queries, blanking and vsync control, with and without the external
 * framebuffer display. */
#include <errno.h>

#include "fbfake_testctl.h"
#include "hwc_fixture.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"

namespace hwc_test {
namespace {

constexpr uint32_t kAttributes[] = {HWC_DISPLAY_VSYNC_PERIOD, HWC_DISPLAY_WIDTH,
                                    HWC_DISPLAY_HEIGHT,       HWC_DISPLAY_DPI_X,
                                    HWC_DISPLAY_DPI_Y,        HWC_DISPLAY_NO_ATTRIBUTE};

/* A 1920x1080 mode: 2200 x 1125 total, 6734 ps per pixel (about 60.0 Hz). */
fb_var_screeninfo mode1080p() {
    // Margins and sync lengths add 148 + 88 + 44 = 280 pixels to a line and 36 + 4 + 5 = 45 lines
    // to a frame, which makes the 2200 x 1125 total. Fields not set below stay zero.
    fb_var_screeninfo v{};
    v.xres = 1920;
    v.yres = 1080;
    v.pixclock = 6734;
    v.left_margin = 148;
    v.right_margin = 88;
    v.hsync_len = 44;
    v.upper_margin = 36;
    v.lower_margin = 4;
    v.vsync_len = 5;
    // Physical size in mm, from which the density follows: 1920 * 25.4 / 510 = 95.623 dpi,
    // reported in thousandths as 95623.
    v.width = 510;
    v.height = 290;
    return v;
}

TEST_F(ComposerTest, PrimaryAttributesAt60HzAnd160Dpi) {
    // Must come before openComposer(), because the primary record takes its size, rate and density
    // when the device opens.
    kal_gralloc_testctl_set_framebuffer(800, 480, 1, 60.0f, 160.0f, 160.0f);
    openComposer();
    hwc_composer_device_1_t *dev = host.device();
    // Five values suffice for the six list entries: HWC_DISPLAY_NO_ATTRIBUTE ends the list and
    // gets no value.
    int32_t values[5] = {};
    ASSERT_EQ(dev->getDisplayAttributes(dev, 0, 0, kAttributes, values), 0);
    EXPECT_EQ(values[0], 16666666); /* 1e9 / 60, truncated */
    EXPECT_EQ(values[1], 800);
    EXPECT_EQ(values[2], 480);
    // Densities are integers in thousandths of a dpi, so 160.0 becomes 160000.
    EXPECT_EQ(values[3], 160000);
    EXPECT_EQ(values[4], 160000);
    EXPECT_TRUE(logged("Default primary display\nxres         = 800 px\nyres         = 480 px\n"
                       "xdpi         = 160.0 dpi\nydpi         = 160.0 dpi\nrefresh rate = 60.0 "
                       "Hz\n"))
        << logText();

    uint32_t configs[2] = {7, 7};
    // On input count is the room in configs, on output the number of configurations. The 7s make
    // it visible that entry 0 was really written.
    size_t count = 2;
    ASSERT_EQ(dev->getDisplayConfigs(dev, 0, configs, &count), 0);
    EXPECT_EQ(configs[0], 0u);
    EXPECT_EQ(count, 1u);

    int value = -5;
    EXPECT_EQ(dev->query(dev, HWC_VSYNC_PERIOD, &value), 0);
    EXPECT_EQ(value, 16666666);
    EXPECT_EQ(dev->query(dev, HWC_BACKGROUND_LAYER_SUPPORTED, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(dev->query(dev, HWC_DISPLAY_TYPES_SUPPORTED, &value), 0);
    // One bit per display type, so 1 is the primary alone. The virtual display has a record in
    // slot 2 but adds no bit.
    EXPECT_EQ(value, 1); /* no fb2 */
    EXPECT_EQ(dev->query(dev, 3, &value), -EINVAL);
    // A null device gives -1 here, while an unknown query code on a valid device gives -EINVAL.
    EXPECT_EQ(dev->query(nullptr, HWC_VSYNC_PERIOD, &value), -1);
}

TEST_F(ComposerTest, DisplaysAtOpen) {
    openComposer();
    ASSERT_NE(display(0), nullptr);
    EXPECT_EQ(std::string(display(0)->name), "dpy0");
    // The primary is driven through its framebuffer device and holds no descriptor of its own,
    // unlike the external display, whose fd is 0 or more.
    EXPECT_EQ(display(0)->fd, -1);
    EXPECT_EQ(display(0)->format, 1); /* RGBA_8888 */
    EXPECT_NE(display(0)->framebuffer, nullptr);
    EXPECT_NE(display(0)->vsync, nullptr);
    EXPECT_EQ(display(1), nullptr);
    ASSERT_NE(display(2), nullptr);
    EXPECT_EQ(std::string(display(2)->name), "virtual display");
    EXPECT_EQ(display(2)->refresh, 60.0f);
    // No size is known for the virtual display at open, so width stays 0, while the refresh rate
    // is already set to 60.
    EXPECT_EQ(display(2)->width, 0);
    EXPECT_TRUE(logged("open /dev/graphics/fb2 failed"));
    EXPECT_TRUE(logged("Virtual display @2 initialized.\n"));
    EXPECT_EQ(context()->displayCount, 3u);
    EXPECT_EQ(context()->firstVirtualDisplay, 2u);
    /* Closing the framebuffer device frees its buffers. */
    ASSERT_EQ(host.close(), 0);
    EXPECT_EQ(kal_gralloc_testctl_live_buffers(), 0);
    EXPECT_EQ(kal_testctl_live_blocks(), 0);
}

/* The external display from the fake fb2: refresh, density, and the
 * warnings of bad modes. */
struct ExternalCase {
    const char *label;
    fb_var_screeninfo mode;
    // Expected vsync period in ns. It comes from the whole-number rate, so 59.4 Hz counts as 59.
    int32_t period;
    int32_t dpiX, dpiY;
    // Whether the rate was unusable and replaced by 60 Hz; the period alone can't tell this from a
    // true 60 Hz mode.
    bool warning;
};

fb_var_screeninfo withPixclock(uint32_t pixclock) {
    fb_var_screeninfo v = mode1080p();
    v.pixclock = pixclock;
    return v;
}

fb_var_screeninfo withoutSize() {
    fb_var_screeninfo v = mode1080p();
    v.width = 0;
    v.height = 0;
    return v;
}

fb_var_screeninfo hostile() {
    fb_var_screeninfo v = mode1080p();
    // The line total becomes 1920 + 3 * 4294967295 = 12884903805, already beyond 32 bits.
    // Multiplied by the similar frame total it is about 1.66e20, beyond 64 bits, and with the
    // pixel clock about 7.1e29, which still fits in 128 bits. 1e12 divided by that is 0.
    v.left_margin = v.right_margin = v.hsync_len = 0xFFFFFFFFu;
    v.upper_margin = v.lower_margin = v.vsync_len = 0xFFFFFFFFu;
    v.pixclock = 0xFFFFFFFFu;
    return v;
}

const ExternalCase kExternalCases[] = {
    /* 1e12 / (2200 * 1125 * 6734) = 60 (integer division); 510 x 290 mm. */
    {"Mode1080p", mode1080p(), 16666666, 95623, 94593, false},
    /* 1e12 / (2200 * 1125 * 6800) = 59: period 1e9 / 59, truncated. */
    {"Mode59Hz", withPixclock(6800), 16949152, 95623, 94593, false},
    {"PixclockZero", withPixclock(0), 16666666, 95623, 94593, true},
    {"QuotientZero", withPixclock(1000000000), 16666666, 95623, 94593, true},
    /* 0 mm: 1920 * 25.4 / 160 + 0.5 = 305 mm, 1080 -> 171 mm. */
    {"NoPhysicalSize", withoutSize(), 16666666, 159895, 160421, false},
    /* Values that wrap a 64-bit product: the 128-bit product gives 0 Hz. */
    {"HostileMode", hostile(), 16666666, 95623, 94593, true},
};

class ExternalTable : public ComposerTest, public ::testing::WithParamInterface<ExternalCase> {};

TEST_P(ExternalTable, AttributesAndWarnings) {
    const ExternalCase &c = GetParam();
    // The fake fb2 needs its mode before the device opens, as slot 1 is filled or left null at
    // that point.
    fbfake_testctl_set(&c.mode);
    openComposer();
    hwc_composer_device_1_t *dev = host.device();
    ASSERT_NE(display(1), nullptr);
    EXPECT_EQ(display(1)->fd >= 0, true);
    EXPECT_EQ(std::string(display(1)->name), "/dev/graphics/fb2");
    int value = 0;
    EXPECT_EQ(dev->query(dev, HWC_DISPLAY_TYPES_SUPPORTED, &value), 0);
    // Primary bit 1 plus external bit 2.
    EXPECT_EQ(value, 3);
    int32_t values[5] = {};
    ASSERT_EQ(dev->getDisplayAttributes(dev, 1, 0, kAttributes, values), 0);
    EXPECT_EQ(values[0], c.period);
    EXPECT_EQ(values[1], static_cast<int32_t>(c.mode.xres));
    EXPECT_EQ(values[2], static_cast<int32_t>(c.mode.yres));
    EXPECT_EQ(values[3], c.dpiX);
    EXPECT_EQ(values[4], c.dpiY);
    // Compared in both directions: a good mode must not log the warning, and an unusable one must.
    EXPECT_EQ(logged("invalid refresh rate, assuming 60 Hz"), c.warning);
    EXPECT_TRUE(logged("External display\n"));
    ASSERT_EQ(host.close(), 0);
    // The external record owns an fb2 descriptor, and closing the device has to give it back.
    EXPECT_EQ(fbfake_testctl_open_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Composer, ExternalTable, ::testing::ValuesIn(kExternalCases),
                         [](const ::testing::TestParamInfo<ExternalCase> &i) {
                             // The label becomes part of the test name, so it may hold only
                             // letters, digits and underscores and must be unique in the table.
                             return std::string(i.param.label);
                         });

TEST_F(ComposerTest, ExternalScreenInfoFailureLeavesItOut) {
    const fb_var_screeninfo mode = mode1080p();
    fbfake_testctl_set(&mode);
    fbfake_testctl_fail_ioctl(EIO);
    openComposer();
    EXPECT_EQ(display(1), nullptr);
    EXPECT_TRUE(logged("FBIOGET_VSCREENINFO ioctl failed: Input/output error"));
    // Checked while the composer is still open: fb2 was opened before the ioctl failed, and with
    // no record to own the descriptor it must be closed on the failure path.
    EXPECT_EQ(fbfake_testctl_open_count(), 0);
}

/* Screen sizes the kernel should never report leave the display out. */
TEST_F(ComposerTest, ExternalHostileSizeLeavesItOut) {
    // Zero, one more than 16384, and the largest 32-bit value, which would be -1 as a signed int.
    for (uint32_t xres : {0u, 16385u, 0xFFFFFFFFu}) {
        fb_var_screeninfo mode = mode1080p();
        mode.xres = xres;
        fbfake_testctl_set(&mode);
        // The size is only read at open, so each value gets a host of its own, opened and closed
        // within the turn. A bad fb2 must not make the open itself fail.
        composer_host::Host other;
        ASSERT_EQ(other.load(&HMI), 0);
        ASSERT_EQ(other.open(), 0);
        EXPECT_EQ(hwcContextOf(other.device())->displays[1], nullptr) << xres;
        EXPECT_TRUE(logged("invalid screen size")) << xres;
        EXPECT_EQ(other.close(), 0);
        EXPECT_EQ(fbfake_testctl_open_count(), 0);
    }
}

TEST_F(ComposerTest, PrimaryRefreshZeroIsTakenAs60Hz) {
    kal_gralloc_testctl_set_framebuffer(640, 480, 1, 0.0f, 160.0f, 160.0f);
    openComposer();
    EXPECT_EQ(display(0)->refresh, 60.0f);
    EXPECT_TRUE(logged("invalid refresh rate, assuming 60 Hz"));
    int value = 0;
    EXPECT_EQ(host.device()->query(host.device(), HWC_VSYNC_PERIOD, &value), 0);
    // 1e9 / 60 truncated. Taking the rate as 60 at open keeps a zero out of this division.
    EXPECT_EQ(value, 16666666);
}

/* Bad arguments, one at a time, for each method. */
TEST_F(ComposerTest, MethodArgumentErrors) {
    openComposer();
    hwc_composer_device_1_t *dev = host.device();
    uint32_t configs[1];
    size_t count = 1;
    // Kept apart from count, so that the rows about other arguments still pass a valid room of 1
    // and fail only for the reason in their label.
    size_t zero = 0;
    int32_t values[6] = {};
    const uint32_t withSix[] = {HWC_DISPLAY_WIDTH, 6, HWC_DISPLAY_HEIGHT, 0};

    struct Row {
        const char *label;
        int result;
        const char *message;
        // Result of the call, which runs while the array is built. The rows are evaluated in
        // order, and all of them have run before the loop makes its first check.
        int got;
    };
    const Row rows[] = {
        {"blank null", -22, "hwc_blank", dev->blank(nullptr, 0, 1)},
        {"blank disp -1", -22, "Invalid parameters!", dev->blank(dev, -1, 1)},
        {"blank disp 3", -22, "Invalid parameters!", dev->blank(dev, 3, 1)},
        {"blank no external", -22, nullptr, dev->blank(dev, 1, 1)},
        {"configs null dev", -22, "hwc_getDisplayConfigs",
         dev->getDisplayConfigs(nullptr, 0, configs, &count)},
        {"configs disp 3", -22, "Invalid parameters!",
         dev->getDisplayConfigs(dev, 3, configs, &count)},
        {"configs null array", -22, "Invalid parameters!",
         dev->getDisplayConfigs(dev, 0, nullptr, &count)},
        {"configs null count", -22, "Invalid parameters!",
         dev->getDisplayConfigs(dev, 0, configs, nullptr)},
        {"configs zero count", -22, "Invalid parameters!",
         dev->getDisplayConfigs(dev, 0, configs, &zero)},
        {"configs no external", -22, nullptr, dev->getDisplayConfigs(dev, 1, configs, &count)},
        {"attributes null dev", -22, "hwc_getDisplayAttributes",
         dev->getDisplayAttributes(nullptr, 0, 0, kAttributes, values)},
        {"attributes disp 3", -22, "Invalid parameters!",
         dev->getDisplayAttributes(dev, 3, 0, kAttributes, values)},
        {"attributes null list", -22, "Invalid parameters!",
         dev->getDisplayAttributes(dev, 0, 0, nullptr, values)},
        {"attributes null values", -22, "Invalid parameters!",
         dev->getDisplayAttributes(dev, 0, 0, kAttributes, nullptr)},
        {"attributes no external", -22, "display 1 not supported!",
         dev->getDisplayAttributes(dev, 1, 0, kAttributes, values)},
        {"attributes config 1", -22, "config 1 not supported!",
         dev->getDisplayAttributes(dev, 0, 1, kAttributes, values)},
        {"event null", -1, "hwc_eventControl", dev->eventControl(nullptr, 0, 0, 1)},
        {"event disp 1", -22, "disp 1 not supported!", dev->eventControl(dev, 1, 0, 1)},
        {"event 1", -22, nullptr, dev->eventControl(dev, 0, 1, 1)},
        {"prepare null", -1, "hwc_prepare", dev->prepare(nullptr, 0, nullptr)},
        {"set null", -1, "hwc_set", dev->set(nullptr, 0, nullptr)},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(r.got, r.result) << r.label;
        // A null message marks a call for which only the result is checked.
        if (r.message != nullptr) {
            EXPECT_TRUE(logged(r.message)) << r.label;
        }
    }
    EXPECT_TRUE(logged("hwc_blank("));
    // registerProcs returns nothing, so the log is the only sign that the null device was noticed.
    dev->registerProcs(nullptr, nullptr);
    EXPECT_TRUE(logged("hwc_registerProcs("));

    /* An unknown attribute ends the walk with the earlier values written. */
    values[0] = values[1] = values[2] = -1;
    // The list is width, 6, height, 0. Width is stored in values[0], then 6 stops the walk with
    // -22 and values[1] keeps its -1.
    EXPECT_EQ(dev->getDisplayAttributes(dev, 0, 0, withSix, values), -22);
    EXPECT_EQ(values[0], display(0)->width);
    EXPECT_EQ(values[1], -1);
}

TEST_F(ComposerTest, BlankSetsActive) {
    openComposer();
    hwc_composer_device_1_t *dev = host.device();
    // The last argument is the blank state, the reverse of active: 1 switches the display off, 0
    // on. The virtual display accepts it too.
    EXPECT_EQ(dev->blank(dev, 0, 1), 0);
    EXPECT_EQ(display(0)->active, 0);
    EXPECT_EQ(dev->blank(dev, 2, 1), 0);
    EXPECT_EQ(display(2)->active, 0);
    EXPECT_EQ(dev->blank(dev, 0, 0), 0);
    EXPECT_EQ(display(0)->active, 1);
}

/* Without a primary record the period cannot be reported: an error, never
 * success with nothing written. */
TEST_F(ComposerTest, VsyncPeriodWithoutPrimaryFails) {
    openComposer();
    hwcDisplay *primary = display(0);
    // Takes the record out of the context by hand; the local pointer keeps it meanwhile. The
    // checks up to the restore are EXPECTs, since a failing ASSERT would return with the slot
    // still null.
    context()->displays[0] = nullptr;
    int value = 1234;
    EXPECT_EQ(host.device()->query(host.device(), HWC_VSYNC_PERIOD, &value), -22);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(host.device()->eventControl(host.device(), 0, 0, 1), -22);
    // Without this the context could no longer reach the record when the device is closed.
    context()->displays[0] = primary;
}

} // namespace
} // namespace hwc_test
