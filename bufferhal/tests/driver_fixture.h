// A driver on a stand-in render node (a plain file named by the property
// "vendor.gralloc.drm.device"), with the log, property and DRM stand-ins
// reset for each test.
#ifndef BUFFERHAL_DRIVER_FIXTURE_H
#define BUFFERHAL_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include <cutils/properties.h>
#include <drm_talmora_testctl.h>
#include <tlm_log_testctl.h>
#include <tlm_native_handle_testctl.h>
#include <tlm_property_testctl.h>

#include "gralloc_talmora_priv.h"

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tlm_property_reset();
        tlm_log_reset();
        tlm_drm_reset();
        char tmpl[] = "/tmp/bufferhal-node-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        node_path_ = tmpl;
        ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", node_path_.c_str()));
        ASSERT_EQ(0, gralloc_talmora_create(nullptr, &drv_));
        // Counted once the driver exists; tests compare with it to find leaked handles.
        live_handles_ = tlm_native_handle_live();
    }
    void TearDown() override {
        gralloc_talmora_destroy(drv_);
        unlink(node_path_.c_str());
    }

    // A failed allocation is reported but does not stop the test.
    buffer_handle_t Alloc(int w, int h, int format, uint64_t usage) {
        buffer_handle_t h_out = nullptr;
        int stride = -1;
        EXPECT_EQ(0, gralloc_talmora_alloc(drv_, w, h, format, usage, &h_out, &stride));
        return h_out;
    }
    static gralloc_talmora_handle_t *G(buffer_handle_t h) {
        return reinterpret_cast<gralloc_talmora_handle_t *>(const_cast<native_handle_t *>(h));
    }
    // Valid while the record lives; after its last reference the pointer is stale.
    static gralloc_talmora_bo_t *Rec(buffer_handle_t h) {
        return reinterpret_cast<gralloc_talmora_bo_t *>(static_cast<uintptr_t>(G(h)->bo));
    }

    gralloc_talmora_t *drv_ = nullptr;
    std::string node_path_;
    int live_handles_ = 0;
};

#endif
