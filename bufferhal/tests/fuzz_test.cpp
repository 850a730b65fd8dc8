// Seeded random-input loop: mutated handles through every driver entry that
// takes one. Clean under AddressSanitizer; nothing here may crash or leak.
// Random metadata through the module's dataspace entries is in
// dataspace_test.cpp; the libFuzzer target is in fuzz/.
#include "driver_fixture.h"

#include <random>
#include <vector>

namespace {

constexpr int kRounds = 1500;

TEST_F(DriverTest, MutatedHandlesNeverCrash) {
    buffer_handle_t orig = Alloc(48, 20, 0x32315659, 0x333);
    std::mt19937 rng(20261214);
    const size_t bytes = sizeof(gralloc_talmora_handle_t);
    int accepted = 0;
    for (int i = 0; i < kRounds; i++) {
        native_handle_t *copy = native_handle_create(1, 90);
        ASSERT_NE(nullptr, copy);
        memcpy(copy, orig, bytes);
        uint8_t *b = reinterpret_cast<uint8_t *>(copy);
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int f = 0; f < flips; f++)
            b[12 + rng() % (bytes - 12)] = static_cast<uint8_t>(rng());
        if (rng() % 4 == 0)
            b[rng() % 12] = static_cast<uint8_t>(rng()); // header too
        gralloc_talmora_handle_t *g = G(copy);
        if (rng() % 2) // keep the magic often, so deeper paths run
            g->magic = GRALLOC_TALMORA_HANDLE_MAGIC;
        void *addr = nullptr;
        android_ycbcr y;
        uint32_t fds, ints, size;
        if (gralloc_talmora_lock(drv_, copy, rng() & 0x333, 0, 0, 1, 1, &addr) == 0)
            gralloc_talmora_unlock(drv_, copy);
        if (gralloc_talmora_lock_ycbcr(drv_, copy, 0x3, 0, 0, 1, 1, &y) == 0) {
            // Every plane starts inside the buffer object.
            const char *base = static_cast<const char *>(y.y);
            const uint64_t have = gralloc_talmora_bo_size(Rec(orig));
            EXPECT_LT(static_cast<uint64_t>(static_cast<const char *>(y.cb) - base), have);
            EXPECT_LT(static_cast<uint64_t>(static_cast<const char *>(y.cr) - base), have);
            gralloc_talmora_unlock(drv_, copy);
        }
        gralloc_talmora_get_transport_size(drv_, copy, &fds, &ints);
        gralloc_talmora_validate_buffer_size(copy, &size, nullptr, nullptr, nullptr);
        if (gralloc_talmora_register_buffer(drv_, copy) == 0) {
            accepted++;
            EXPECT_EQ(0, gralloc_talmora_unregister_buffer(drv_, copy));
        }
        copy->version = static_cast<int>(sizeof(native_handle_t)); // deletable again
        native_handle_delete(copy);
    }
    EXPECT_GT(accepted, 0) << "no mutation reached a successful registration";
    EXPECT_EQ(1, Rec(orig)->refcount);
    EXPECT_EQ(0, Rec(orig)->lock_count);
    EXPECT_EQ(1, tlm_drm_live_bos());
    EXPECT_EQ(1, gralloc_talmora_live_records());
    EXPECT_EQ(0, gralloc_talmora_free(drv_, orig));
}

} // namespace
