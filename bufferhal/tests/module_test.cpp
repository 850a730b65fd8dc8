// The HAL module as a host sees it: the HMI record and its method slots,
// the exported symbols, device open and close, and the module size check.
#include "module_fixture.h"

#include <dlfcn.h>
#include <errno.h>

#include <tlm_hardware_testctl.h>

#include <cstring>

namespace {

using SetLayerCountFn = int (*)(alloc_device_t *, int, buffer_handle_t);

TEST_F(ModuleTest, ModuleRecord) {
    const hw_module_t &c = module_->common;
    EXPECT_EQ(0x48574D54u, c.tag);
    EXPECT_EQ(1, c.module_api_version);
    EXPECT_EQ(0, c.hal_api_version);
    // The loader compares this id with the one requested, so it has to equal the string passed to
    // hw_get_module.
    EXPECT_STREQ("gralloc_tlm", c.id);
    EXPECT_STREQ("Talmora DRM Memory Allocator", c.name);
    EXPECT_NE(nullptr, c.author);
    ASSERT_NE(nullptr, c.methods);
    EXPECT_NE(nullptr, c.methods->open);
    EXPECT_NE(nullptr, c.dso);
    EXPECT_NE(nullptr, module_->registerBuffer);
    EXPECT_NE(nullptr, module_->unregisterBuffer);
    EXPECT_NE(nullptr, module_->lock);
    EXPECT_NE(nullptr, module_->unlock);
    EXPECT_NE(nullptr, module_->perform);
    EXPECT_NE(nullptr, module_->lock_ycbcr);
    // Empty slots are part of the contract too: a host that tests a slot for null would start
    // calling it once it is filled.
    EXPECT_EQ(nullptr, module_->lockAsync);
    EXPECT_EQ(nullptr, module_->unlockAsync);
    EXPECT_EQ(nullptr, module_->lockAsync_ycbcr);
    EXPECT_NE(nullptr, module_->getTransportSize);
    EXPECT_NE(nullptr, module_->validateBufferSize);
    EXPECT_EQ(nullptr, module_->reserved_proc[0]);
}

// The first list is what other code may look up by name; the second holds internal functions that
// must stay hidden. dlsym on a library handle also searches that library's dependencies, so a
// hidden name exported by one of those would fail as well.
TEST_F(ModuleTest, ExportsAndHiddenSymbols) {
    void *dso = module_->common.dso;
    for (const char *name :
         {"HMI", "gralloc_talmora_alloc", "gralloc_talmora_free",
          "gralloc_talmora_validate_buffer_size", "gralloc_talmora_create",
          "gralloc_talmora_destroy", "gralloc_talmora_set_layerCount",
          "gralloc_talmora_register_buffer", "gralloc_talmora_unregister_buffer",
          "gralloc_talmora_lock", "gralloc_talmora_unlock", "gralloc_talmora_lock_ycbcr",
          "gralloc_talmora_perform", "gralloc_talmora_get_transport_size", "__gralloc_traceEnabled",
          "__gralloc_traceDepth"})
        EXPECT_NE(nullptr, dlsym(dso, name)) << name;
    for (const char *name :
         {"gralloc_talmora_alloc_bo", "gralloc_talmora_decref_bo", "gralloc_open",
          "gralloc_register_buffer", "gt_refresh", "gralloc_talmora_bo_from_handle"})
        EXPECT_EQ(nullptr, dlsym(dso, name)) << name;
    // The loader hands out the exported record itself, not a copy of it.
    EXPECT_EQ(dlsym(dso, "HMI"), static_cast<const void *>(module_));
    EXPECT_EQ(0, *static_cast<int *>(dlsym(dso, "__gralloc_traceEnabled")));
}

TEST_F(ModuleTest, OpenByName) {
    struct {
        const char *name;
        int result;
        const char *message;
    } cases[] = {
        {"fb0", -22, "fb device not supported"},
        {"gpu1", -22, "err=-22"},
        {"", -22, "err=-22"},
    };
    // The log is cleared for each name, so a message found here cannot come from the previous
    // case.
    for (const auto &c : cases) {
        tlm_log_reset();
        hw_device_t *dev = reinterpret_cast<hw_device_t *>(0x1);
        EXPECT_EQ(c.result, module_->common.methods->open(&module_->common, c.name, &dev))
            << c.name;
        // tlm_log_find gives a position, with -1 for no match, so 0 already counts as found.
        EXPECT_GE(tlm_log_find(c.message), 0) << c.name;
    }
    // The refused opens above must not leave a driver behind.
    EXPECT_EQ(0, tlm_drm_live_devices());
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    EXPECT_EQ(0x48574454u, dev->common.tag);
    EXPECT_EQ(0u, dev->common.version);
    EXPECT_EQ(&module_->common, dev->common.module);
    EXPECT_NE(nullptr, dev->common.close);
    EXPECT_NE(nullptr, dev->alloc);
    EXPECT_NE(nullptr, dev->free);
    EXPECT_EQ(nullptr, dev->dump);
    // This slot carries the layer count function, which a later test calls through a cast.
    EXPECT_NE(nullptr, dev->reserved_proc[0]);
    for (int i = 1; i < 7; i++)
        EXPECT_EQ(nullptr, dev->reserved_proc[i]) << i;
    EXPECT_EQ(0, Close(dev));
}

TEST_F(ModuleTest, DriverCreationFailurePassesThroughOpenAndPerform) {
    // Replaces the path from SetUp before anything in this test has created the driver; changing
    // it after an open would come too late to make that open fail.
    ASSERT_EQ(0, property_set("vendor.gralloc.drm.device", "/nonexistent/bufferhal-node"));
    hw_device_t *dev = nullptr;
    // -2 is -ENOENT from the missing node, passed on unchanged instead of being turned into a
    // general error.
    EXPECT_EQ(-2, module_->common.methods->open(&module_->common, "gpu0", &dev));
    int fd = 0;
    // perform needs the driver too and tries to create it on demand, so it reports the same code.
    // The cast is needed because the operation number does not fit in a positive int.
    EXPECT_EQ(-2, Perform(static_cast<int>(0x80000002u), &fd));
    EXPECT_EQ(0, tlm_drm_live_devices());
}

// The devices are separate objects over one driver. The driver count stays at 1 after the second
// open and after the first close, and drops to 0 with the last close.
TEST_F(ModuleTest, TwoOpensShareOneDriverAndClosingOneKeepsTheOther) {
    alloc_device_t *a = Open();
    alloc_device_t *b = Open();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(a, b);
    EXPECT_EQ(1, tlm_drm_live_devices());
    int fd = -1;
    EXPECT_EQ(0, Perform(static_cast<int>(0x80000002u), &fd));
    // The operation reports the descriptor of the shared driver, not one belonging to either alloc
    // device.
    EXPECT_EQ(tlm_drm_last_device_fd(), fd);

    buffer_handle_t h = nullptr;
    int stride = 0;
    ASSERT_EQ(0, a->alloc(a, 64, 64, HAL_PIXEL_FORMAT_RGBA_8888, 0x33, &h, &stride));
    EXPECT_EQ(0, Close(a));
    // The other device and the module's buffer methods still work.
    void *addr = nullptr;
    EXPECT_EQ(0, module_->lock(module_, h, 0x3, 0, 0, 64, 64, &addr));
    EXPECT_NE(nullptr, addr);
    EXPECT_EQ(0, module_->unlock(module_, h));
    buffer_handle_t h2 = nullptr;
    EXPECT_EQ(0, b->alloc(b, 32, 32, HAL_PIXEL_FORMAT_RGBA_8888, 0, &h2, &stride));
    EXPECT_EQ(0, b->free(b, h2));
    // This buffer was allocated through the device that is now closed. Freeing it through the
    // other one works because the buffer belongs to the shared driver.
    EXPECT_EQ(0, b->free(b, h));
    EXPECT_EQ(1, tlm_drm_live_devices());
    EXPECT_EQ(0, Close(b));
    EXPECT_EQ(0, tlm_drm_live_devices());
    EXPECT_EQ(0, tlm_drm_live_bos());
}

TEST_F(ModuleTest, BufferMethodsWithoutAnOpenDevice) {
    // A process that only maps buffers never opens an alloc device.
    int fd = -1;
    // Succeeds with no alloc device open, so the driver has to be created by this call itself.
    EXPECT_EQ(0, Perform(static_cast<int>(0x80000002u), &fd));
    EXPECT_GE(fd, 0);
    EXPECT_EQ(-22, Perform(12345, &fd));
    EXPECT_GE(tlm_log_find("unknown operation=12345"), 0);
    uint32_t fds = 0, ints = 0;
    EXPECT_EQ(-22, module_->getTransportSize(module_, nullptr, &fds, &ints));
    EXPECT_EQ(-22, module_->registerBuffer(module_, nullptr));
}

TEST_F(ModuleTest, LayerCountSlotAndTheModuleSizeCheck) {
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    // The slot is an untyped pointer, so the compiler cannot check the call; SetLayerCountFn has
    // to match the module's function by hand.
    auto set_layers = reinterpret_cast<SetLayerCountFn>(dev->reserved_proc[0]);
    // The slot returns 0 even when the count is refused, and the -22 shows up in the log alone.
    // The same null handle with a count of 2 takes effect below.
    EXPECT_EQ(0, set_layers(dev, 1, nullptr));
    EXPECT_GE(tlm_log_find("set layerCount fail, err=-22"), 0);

    buffer_handle_t one = nullptr, two = nullptr;
    int stride = 0;
    ASSERT_EQ(0, dev->alloc(dev, 100, 50, HAL_PIXEL_FORMAT_RGBA_8888, 0, &one, &stride));
    EXPECT_EQ(0, set_layers(dev, 2, nullptr));
    ASSERT_EQ(0, dev->alloc(dev, 100, 50, HAL_PIXEL_FORMAT_RGBA_8888, 0, &two, &stride));
    // One layer of 100x50 RGBA is 112 x 4 = 448 bytes per row, times 52 rows, plus 64, which is
    // 23360. Two layers double the whole amount, tail included.
    EXPECT_EQ(2u * 23360u, G(two)->size);

    // 0 means the computed size equals the buffer's size, and 1 means it differs in either
    // direction: the two-layer buffer is larger than needed, while width 113 rounds up to 128 and
    // needs 512 x 52 + 64 = 26688 bytes.
    EXPECT_EQ(0, module_->validateBufferSize(module_, one, 100, 50, 1, 0, 0));
    EXPECT_EQ(1, module_->validateBufferSize(module_, two, 100, 50, 1, 0, 0));
    EXPECT_EQ(1, module_->validateBufferSize(module_, one, 113, 50, 1, 0, 0));
    // Height 49 rounds up to 52 just as 50 does, so the computed size is the same.
    EXPECT_EQ(0, module_->validateBufferSize(module_, one, 100, 49, 1, 0, 12345))
        << "stride is not used";
    EXPECT_EQ(-1, module_->validateBufferSize(module_, one, 100, 50, 34, 0, 0));
    // 0x80000000 does not fit in a positive int, so it is refused as a bad argument before any
    // size comparison.
    EXPECT_EQ(-22, module_->validateBufferSize(module_, one, 0x80000000u, 50, 1, 0, 0));
    EXPECT_EQ(-22, module_->validateBufferSize(module_, nullptr, 100, 50, 1, 0, 0));
    // Four ints and no fds is a valid native handle but not this allocator's layout. With no fds
    // inside, deleting it leaves nothing open.
    native_handle_t *foreign = native_handle_create(0, 4);
    EXPECT_EQ(-22, module_->validateBufferSize(module_, foreign, 100, 50, 1, 0, 0));
    native_handle_delete(foreign);

    EXPECT_EQ(0, dev->free(dev, one));
    EXPECT_EQ(0, dev->free(dev, two));
    EXPECT_EQ(0, Close(dev));
}

TEST_F(ModuleTest, UsageIsSignExtended) {
    alloc_device_t *dev = Open();
    ASSERT_NE(nullptr, dev);
    buffer_handle_t h = nullptr;
    int stride = 0;
    // Bit 31 of the 32-bit usage reaches the upper half of the handle's usage.
    ASSERT_EQ(0, dev->alloc(dev, 16, 16, HAL_PIXEL_FORMAT_RGBA_8888, static_cast<int>(0x80000003u),
                            &h, &stride));
    // The int 0x80000003 is negative, so widening it to 64 bits fills the upper half with ones.
    EXPECT_EQ(0xFFFFFFFF80000003ull, G(h)->usage);
    void *addr = nullptr;
    // The same negative value must also be accepted as a lock request against the widened usage.
    EXPECT_EQ(0, module_->lock(module_, h, static_cast<int>(0x80000003u), 0, 0, 16, 16, &addr));
    EXPECT_EQ(0, module_->unlock(module_, h));
    EXPECT_EQ(0, dev->free(dev, h));
    EXPECT_EQ(0, Close(dev));
}

} // namespace

namespace {

TEST(HalLoader, FindsModulesByIdOnly) {
    const hw_module_t *m = nullptr;
    EXPECT_EQ(-ENOENT, hw_get_module("no_such_module", &m));
    // A failed lookup leaves the caller's pointer as it was, here null.
    EXPECT_EQ(nullptr, m);
    EXPECT_EQ(-EINVAL, hw_get_module(nullptr, &m));

    // A library whose HMI names another id is refused.
    char tmpl[] = "/tmp/bufferhal-hal-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string dir = tmpl;
    Dl_info info{};
    // Finds the file that hw_get_module was loaded from. The real module is expected in the same
    // directory, which saves passing a path to the test.
    ASSERT_NE(0, dladdr(reinterpret_cast<void *>(&hw_get_module), &info));
    std::string lib_dir = info.dli_fname;
    lib_dir = lib_dir.substr(0, lib_dir.rfind('/'));
    // The link makes the file name fit the id "other" while the record inside still says
    // gralloc_tlm, so the lookup gets as far as comparing ids.
    ASSERT_EQ(0, symlink((lib_dir + "/gralloc_tlm.default.so").c_str(),
                         (dir + "/other.default.so").c_str()));
    tlm_hw_set_module_dir(dir.c_str());
    EXPECT_EQ(-EINVAL, hw_get_module("other", &m));
    // Null restores the default directory. The setting is global to the process, so leaving it
    // would break later lookups, starting with the next line.
    tlm_hw_set_module_dir(nullptr);
    ASSERT_EQ(0, hw_get_module("gralloc_tlm", &m));
    EXPECT_STREQ("gralloc_tlm", m->id);
    // The link goes first, because rmdir removes only an empty directory.
    unlink((dir + "/other.default.so").c_str());
    rmdir(dir.c_str());
}

} // namespace
