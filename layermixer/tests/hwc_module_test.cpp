/* The composer module as the composer service finds it: hw_get_module by
 * id, its exported record alone, open, a frame, close. */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "composer_host.h"
#include "kal_gralloc_testctl.h"
#include "kal_testctl.h"
#include "tlm_log_testctl.h"

namespace {

using composer_host::Frame;
using composer_host::Host;
using composer_host::layerOf;

TEST(ComposerModule, LoadsByIdAndRunsAFrame) {
    kal_testctl_set_feature(14, 1);
    Host host;
    ASSERT_EQ(host.load(), 0);
    const hw_module_t *module = nullptr;
    ASSERT_EQ(hw_get_module("hwcomposer_tlm", &module), 0);
    EXPECT_EQ(std::string(module->id), "hwcomposer_tlm");
    EXPECT_EQ(std::string(module->name), "Hardware Composer Module");
    EXPECT_EQ(module->module_api_version, 0);
    EXPECT_EQ(module->hal_api_version, 0);
    /* Only the module record is exported. */
    ASSERT_NE(module->dso, nullptr);
    EXPECT_EQ(dlsym(module->dso, "hwc_prepare"), nullptr);
    EXPECT_EQ(dlsym(module->dso, "hwcInitDisplays"), nullptr);

    ASSERT_EQ(host.open(), 0);
    hwc_composer_device_1_t *dev = host.device();
    int period = 0;
    EXPECT_EQ(dev->query(dev, HWC_VSYNC_PERIOD, &period), 0);
    EXPECT_EQ(period, 16666666);
    host.registerProcs();

    Frame frame;
    composer_host::Layer skipped = layerOf(host.buffer(64, 64), {0, 0, 64, 64});
    skipped.flags = HWC_SKIP_LAYER;
    frame.add(skipped).target(kal_gralloc_testctl_fb_buffer(0));
    ASSERT_EQ(host.prepare({&frame}), 0);
    EXPECT_EQ(frame.layer(0).compositionType, HWC_FRAMEBUFFER);
    EXPECT_EQ(host.set({&frame}), 0);
    EXPECT_EQ(host.close(), 0);
    /* Every message goes under the module's tag. */
    ASSERT_GT(tlm_log_count(), 0u);
    for (size_t i = 0; i < tlm_log_count(); ++i) {
        const char *tag = nullptr;
        ASSERT_EQ(tlm_log_get(i, nullptr, &tag, nullptr), 0);
        EXPECT_EQ(std::string(tag), "t_hwc") << i;
    }
    EXPECT_EQ(kal_gralloc_testctl_live_buffers(), 1); /* the host's own, until it goes */
}

TEST(ComposerModule, UnknownIdIsNotFound) {
    const hw_module_t *module = nullptr;
    EXPECT_NE(hw_get_module("hwcomposer_none", &module), 0);
    EXPECT_EQ(module, nullptr);
}

} // namespace
