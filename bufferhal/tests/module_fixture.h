// The allocator module loaded the way a host loads it: hw_get_module by id,
// then the alloc device through the module's open method.
#ifndef BUFFERHAL_MODULE_FIXTURE_H
#define BUFFERHAL_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include <cutils/properties.h>
#include <drm_talmora_testctl.h>
#include <hardware/gralloc.h>
#include <hardware/hardware.h>
#include <tlm_log_testctl.h>
#include <tlm_property_testctl.h>

#include "gralloc_talmora_handle.h"

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tlm_property_reset();
        tlm_log_reset();
        tlm_drm_reset();
        char tmpl[] = "/tmp/bufferhal-node-XXXXXX";
        // mkstemp creates the file as well as the name. The descriptor is closed at once because
        // only the path is needed.
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        node_path_ = tmpl;
        // Has to follow tlm_property_reset, which would wipe the path, and come before the first
        // call that creates the driver.
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node_path_.c_str()));
        const hw_module_t *m = nullptr;
        ASSERT_EQ(0, hw_get_module("gralloc_tlm", &m));
        module_ = reinterpret_cast<const gralloc_module_t *>(m);
    }
    void TearDown() override { unlink(node_path_.c_str()); }

    // Failure is recorded without ending the test, so callers check the result for null.
    alloc_device_t *Open() {
        hw_device_t *dev = nullptr;
        EXPECT_EQ(0, module_->common.methods->open(&module_->common, GRALLOC_HARDWARE_GPU0, &dev));
        return reinterpret_cast<alloc_device_t *>(dev);
    }
    static int Close(alloc_device_t *dev) { return dev->common.close(&dev->common); }
    static const gralloc_talmora_handle_t *G(buffer_handle_t h) {
        return reinterpret_cast<const gralloc_talmora_handle_t *>(h);
    }
    // perform is variadic; this wrapper suits operations that take a single int pointer.
    int Perform(int op, int *out) { return module_->perform(module_, op, out); }

    const gralloc_module_t *module_ = nullptr;
    std::string node_path_;
};

#endif
