// The fake framebuffer: nodes from the environment, the put rule (TEST
// leaves the device as it is, NOW switches, refusals change nothing),
// panning bounds and the pan log, and the memory shared with mmap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fbfake_testctl.h"

namespace {

// Drives the fake framebuffer through the ordinary open, ioctl, mmap and close calls, and uses the
// fbfake_testctl functions to prepare it and read back what it recorded. The first test adds no
// node itself and checks those the environment describes. The Rule tests reset the fake and add
// their own /dev/fb0, so each starts from the same state. Both end by checking that no descriptor
// is still counted as open.
TEST(FbFake, NodesFromTheEnvironment) {
    const int fd = open("/dev/graphics/fb1", O_RDWR);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo v{};
    fb_fix_screeninfo f{};
    ASSERT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
    ASSERT_EQ(ioctl(fd, FBIOGET_FSCREENINFO, &f), 0);
    EXPECT_EQ(v.xres, 64u);
    EXPECT_EQ(v.yres, 48u);
    EXPECT_EQ(v.yres_virtual, 96u);
    EXPECT_EQ(v.bits_per_pixel, 16u);
    EXPECT_EQ(v.red.offset, 11u);
    EXPECT_STREQ(f.id, "envfb");
    EXPECT_EQ(f.smem_start, 0x1a2b0000ul);
    EXPECT_EQ(f.line_length, 128u);
    // The memory is sized for 4 bytes per pixel although the current 16-bit layout needs 2, so the
    // later switch to BGRA fits in it.
    EXPECT_EQ(f.smem_len, 64u * 4 * 96);
    // The accepted BGRA layout switches, and the line length follows.
    fb_var_screeninfo bgra = v;
    fbfake_apply_layout(&bgra, FBFAKE_BGRA8888);
    bgra.activate = FB_ACTIVATE_NOW;
    ASSERT_EQ(ioctl(fd, FBIOPUT_VSCREENINFO, &bgra), 0);
    ASSERT_EQ(ioctl(fd, FBIOGET_FSCREENINFO, &f), 0);
    // 64 pixels of 4 bytes make 256; f is a copy, so it had to be read again after the switch.
    EXPECT_EQ(f.line_length, 256u);
    EXPECT_EQ(close(fd), 0);
    // Malformed entries describe nothing.
    errno = 0;
    EXPECT_LT(open("/dev/fbx", O_RDWR), 0);
    EXPECT_LT(open("/dev/fb3", O_RDWR), 0);
    EXPECT_EQ(fbfake_testctl_open_count(), 0);
}

class Rule : public ::testing::Test {
  protected:
    // TearDown runs even when an assertion in SetUp fails; -1 then keeps it from closing
    // descriptor 0.
    int fd = -1;
    void SetUp() override {
        fbfake_testctl_reset();
        fbfake_node n{};
        n.path = "/dev/fb0";
        n.var.xres = n.var.xres_virtual = 16;
        n.var.yres = 8;
        n.var.yres_virtual = 16;
        fbfake_apply_layout(&n.var, FBFAKE_BGRA8888);
        n.max_yres_virtual = 24;
        // One bit per layout number. The BGRA layout the node starts with is not in the mask, yet
        // nowTaller expects a put that keeps it to succeed.
        n.accepted_layouts = 1u << FBFAKE_RGB565;
        ASSERT_EQ(fbfake_testctl_add_node(&n), 0);
        fd = open("/dev/fb0", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        close(fd);
        EXPECT_EQ(fbfake_testctl_open_count(), 0);
    }
    fb_var_screeninfo current() {
        fb_var_screeninfo v{};
        EXPECT_EQ(ioctl(fd, FBIOGET_VSCREENINFO, &v), 0);
        return v;
    }
};

TEST_F(Rule, PutsFollowTheRule) {
    const fb_var_screeninfo before = current();
    struct Case {
        const char *label;
        fbfake_layout layout;
        // Line counts sit around the node's limits: 7 is one below the 8 visible lines, 24 is
        // exactly the maximum, 32 exceeds it.
        uint32_t virtualLines, activate;
        int result;
        bool switches;
    } cases[] = {
        {"test565", FBFAKE_RGB565, 16, FB_ACTIVATE_TEST, 0, false},
        {"testRgbaRefused", FBFAKE_RGBA8888, 16, FB_ACTIVATE_TEST, -1, false},
        {"testTooTall", FBFAKE_BGRA8888, 32, FB_ACTIVATE_TEST, -1, false},
        {"testShorterThanVisible", FBFAKE_BGRA8888, 7, FB_ACTIVATE_TEST, -1, false},
        {"nowRefused", FBFAKE_RGBA8888, 16, FB_ACTIVATE_NOW, -1, false},
        {"nowTaller", FBFAKE_BGRA8888, 24, FB_ACTIVATE_NOW, 0, true},
    };
    int switches = 0;
    for (const Case &c : cases) {
        fb_var_screeninfo v = before;
        fbfake_apply_layout(&v, c.layout);
        v.yres_virtual = c.virtualLines;
        v.activate = c.activate;
        EXPECT_EQ(ioctl(fd, FBIOPUT_VSCREENINFO, &v), c.result) << c.label;
        // The node's counter runs on across cases, so the expected value is a running total.
        switches += c.switches;
        EXPECT_EQ(fbfake_testctl_switch_count("/dev/fb0"), switches) << c.label;
        const fb_var_screeninfo now = current();
        // Comparing with before holds only while the switching case comes last; a case added after
        // it would find 24 lines, not 16.
        EXPECT_EQ(now.yres_virtual, c.switches ? c.virtualLines : before.yres_virtual) << c.label;
        if (c.result == 0) {
            EXPECT_EQ(v.activate, 0u) << c.label;
        }
    }
}

TEST_F(Rule, PansAreLoggedWithTheLinesTheyShow) {
    size_t length = 0;
    auto *mem = static_cast<uint32_t *>(fbfake_testctl_memory("/dev/fb0", &length));
    ASSERT_NE(mem, nullptr);
    // What the product writes through its own mapping, the fake sees.
    auto *mapped =
        static_cast<uint32_t *>(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    // Every pixel holds its own index, y * 16 + x, so a copied value tells which line it came
    // from.
    for (uint32_t i = 0; i < 16 * 16; ++i)
        mapped[i] = i;
    EXPECT_EQ(mem[200], 200u);
    fb_var_screeninfo v = current();
    // 8 + 8 visible lines reach exactly the virtual height of 16, the last offset allowed.
    v.yoffset = 8;
    v.activate = FB_ACTIVATE_VBL;
    ASSERT_EQ(ioctl(fd, FBIOPAN_DISPLAY, &v), 0);
    v.yoffset = 9; // the visible lines would end below the virtual height
    EXPECT_EQ(ioctl(fd, FBIOPAN_DISPLAY, &v), -1);
    fbfake_testctl_fail_pan(1);
    // Offset 0 is in range, so only the scripted failure can refuse this pan.
    v.yoffset = 0;
    EXPECT_EQ(ioctl(fd, FBIOPAN_DISPLAY, &v), -1);
    EXPECT_EQ(errno, EIO);
    // Neither refused pan is logged.
    ASSERT_EQ(fbfake_testctl_pan_count("/dev/fb0"), 1);
    uint32_t y = 0, activate = 0, copy[16 * 8] = {};
    EXPECT_EQ(fbfake_testctl_pan("/dev/fb0", 0, &y, &activate, copy, sizeof copy),
              long(sizeof copy));
    EXPECT_EQ(y, 8u);
    EXPECT_EQ(activate, uint32_t(FB_ACTIVATE_VBL));
    EXPECT_EQ(copy[0], 128u);
    EXPECT_EQ(copy[127], 255u);
    EXPECT_EQ(fbfake_testctl_pan("/dev/fb0", 1, nullptr, nullptr, nullptr, 0), -1);
    munmap(mapped, length);
}

} // namespace
