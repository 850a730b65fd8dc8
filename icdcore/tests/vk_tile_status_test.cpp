// Tile-status surfaces: when an image gets them, their sizes per chip, the
// fill, fast-clear and clear values, the compression format rule, and
// failures part-way that must release every surface made so far.
#include <algorithm>
#include <cstring>

#include "vk_image.h"
#include "vk_mem_test_util.h"
#include "vk_tile_status.h"

namespace {

using icdtest::requestsSince;
using icdtest::setChipBit;

// Every test starts from a chip row and device switches that give a plain colour image tile
// status, so a test changes just the condition it looks at. The fixture keeps one image at a time:
// a pointer returned by makeImage is dead after the next makeImage call.
class TileStatus : public icdtest::MemoryDeviceTest {
  protected:
    __vkDeviceMemory memory{}; // stands for bound memory
    VkImage handle = VK_NULL_HANDLE;

    // The base SetUp runs first because the chip row and the device changed below belong to the
    // base fixture.
    void SetUp() override {
        icdtest::MemoryDeviceTest::SetUp();
        // A chip that makes tile status needs bit 15 or 31 of the u32 at
        // byte 534; bit 15 (byte 535 bit 7) is also bit 31 of the word at
        // byte 532, which rounds surfaces to 4 bytes instead of 256.
        setChipBit(&row, 535, 7, true);
        // With this bit and bit 42 from byte 508 clear, a surface takes 1/128 of its slice: 1 MiB
        // gives 8192 bytes. EntriesPerLevelAndLayer relies on this default.
        setChipBit(&row, 537, 7, false);
        setChipBit(&row, 508, 42, false);
        dev()->tileStatus = 1;
        dev()->compressedTileStatus = 0;
    }
    void TearDown() override {
        // The image goes before the base TearDown, since destroying it still needs the device.
        if (handle != VK_NULL_HANDLE)
            __vk_DestroyImage(device, handle, nullptr);
        icdtest::MemoryDeviceTest::TearDown();
    }
    // A tiled colour image whose every level has the given slice size.
    __vkImage *makeImage(VkFormat format, uint32_t levels, uint32_t layers, uint32_t depth,
                         uint64_t slice,
                         VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        // Destroying the previous image also releases the tile status attached to it, so the
        // counts of live nodes in a test cover the newest image alone.
        if (handle != VK_NULL_HANDLE)
            __vk_DestroyImage(device, handle, nullptr);
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = depth > 1 ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
        ci.format = format;
        // The extent does not decide the sizes under test. Those come from the slice argument,
        // which is written into the levels further down.
        ci.extent = {64, 64, depth};
        ci.mipLevels = levels;
        ci.arrayLayers = layers;
        ci.samples = samples;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = usage;
        // An ASSERT cannot stand here: it returns without a value, and this method returns a
        // pointer.
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &handle), VK_SUCCESS);
        // The handle is the address of the driver's own object, which lets the tests edit its
        // fields directly.
        __vkImage *image = reinterpret_cast<__vkImage *>(handle);
        // The image holds its own copy of the format information. Tests change words of it
        // afterwards, such as the part count or the storage format.
        image->formatInfo = *__vk_GetVkFormatInfo(format);
        // The levels below replace the image's own layout.
        image->allocator.pfnFree(image->allocator.pUserData, image->levels);
        // The new array comes from the image's own allocator, the one that freed the old array
        // above, so that the destroy call can free it and the fixture's count of live blocks stays
        // balanced.
        image->levels = static_cast<__vkImageLevel *>(image->allocator.pfnAllocation(
            image->allocator.pUserData, sizeof(__vkImageLevel) * levels, 8,
            VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
        std::memset(image->levels, 0, sizeof(__vkImageLevel) * levels);
        for (uint32_t l = 0; l < levels; ++l) {
            // The slice halves at each level, so the sizes show which level a surface was made
            // from: 1 MiB over three levels gives 8192, 4096 and 2048 bytes at 1/128.
            image->levels[l].sliceSize = slice >> l;
            // Array layers are the same at each level, while depth halves and stops at 1: a depth
            // of 4 gives 4 slices at level 0 and 2 at level 1.
            image->levels[l].layersOrDepth = layers >= 2 ? layers : std::max(1u, depth >> l);
            // The overrun slice differs from the slice, so a second tile status sized from the
            // wrong field would show up in its size.
            image->levels[l].overrunSlice = (slice >> l) + 4096;
        }
        // A null memory pointer makes the image count as unbound, and __vki_AllocateTileStatus
        // then fails.
        image->memory = &memory;
        return image;
    }
    // Size the GPU may use of entry 0, and the bytes allocated for it.
    void firstEntry(const __vkImage *image, uint64_t *size, uint64_t *allocated) {
        // A failed ASSERT leaves this helper but not the calling test, so the caller sets both
        // outputs to zero beforehand and its size checks then fail as well.
        ASSERT_NE(image->tileStatus, nullptr);
        *size = image->tileStatus->entries[0].size;
        *allocated = 0;
        // The whole log is read and the last allocation wins. The caller therefore resets the log
        // after makeImage and uses an image with a single entry.
        for (const auto &l : requestsSince(0))
            if (l.info.command == qxHAL_ALLOCATE_VIDMEM)
                *allocated = l.u64(40);
    }
};

// Each case compares two figures: the size recorded in the entry, which the GPU may use, and the
// bytes requested from the allocator. They part where the allocation carries extra room, as on M1
// R2 with 8192 against 8192 + 128 = 8320.
TEST_F(TileStatus, SizePerChip) {
    struct Case {
        const char *name;
        uint64_t slice;
        bool bit537, bit42, bit31, compressedSwitch;
        // The option matters together with byte 537 bit 7: 0 and 1 give 1/256 of the slice and 2
        // gives 1/512, so 1 MiB becomes 4096 or 2048 bytes.
        uint32_t option;
        VkSampleCountFlagBits samples;
        uint32_t model, revision, app;
        // The order is divide, add, then round up. Compressed with byte 537 bit 7: 1 MiB / 256 =
        // 4096, plus 128 is 4224, and the next multiple of 256 is 4352. With rounding to 4, 8192 +
        // 128 = 8320 stays as it is. A slice of 1000 gives 1000 / 256 = 3, which becomes 256.
        uint64_t size, allocated;
    };
    const uint32_t M1 = QX_CHIP_MODEL_M1, R1 = QX_CHIP_REV_R1, R2 = QX_CHIP_REV_R2,
                   R3 = QX_CHIP_REV_R3;
    const VkSampleCountFlagBits s1 = VK_SAMPLE_COUNT_1_BIT, s4 = VK_SAMPLE_COUNT_4_BIT;
    // bit537 and bit31 are the two bits of the u32 at byte 534; one is needed.
    const Case cases[] = {
        {"1/128 of the slice", 1 << 20, false, false, true, false, 0, s1, M1, R1, 0, 8192, 8192},
        {"1/256 with bit 42", 1 << 20, false, true, true, false, 0, s1, M1, R1, 0, 4096, 4096},
        {"multisampled: a quarter", 1 << 20, false, false, true, false, 0, s4, M1, R1, 0, 2048,
         2048},
        {"byte 537 bit 7: 1/256, samples ignored", 1 << 20, true, false, false, false, 1, s4, M1,
         R1, 0, 4096, 4096},
        {"byte 537 bit 7, option 2: 1/512", 1 << 20, true, false, false, false, 2, s1, M1, R1, 0,
         2048, 2048},
        {"compressed: 128 more, to 256", 1 << 20, true, false, false, true, 0, s1, M1, R1, 0, 4352,
         4352},
        {"compressed: 128 more, to 4", 1 << 20, false, false, true, true, 0, s1, M1, R1, 0, 8320,
         8320},
        {"small slice rounds up to 256", 1000, true, false, false, false, 0, s1, M1, R1, 0, 256,
         256},
        {"M1 R2 reads 128 bytes ahead", 1 << 20, false, false, true, false, 0, s1, M1, R2, 0, 8192,
         8320},
        {"M1 R3 adds 0x400", 1 << 20, false, false, true, false, 0, s1, M1, R3, 0, 8192,
         8192 + 0x400},
        {"M1 R3 adds 0x400, to 256", 1 << 20, true, false, false, false, 0, s1, M1, R3, 0, 4096,
         4096 + 0x400},
        {"M1 R3, application 50", 1 << 20, false, false, true, false, 0, s1, M1, R3, 50, 8192,
         8192 + 0x3000},
        {"application 50 elsewhere", 1 << 20, false, false, true, false, 0, s1, M1, R1, 50, 8192,
         8192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setChipBit(&row, 537, 7, c.bit537);
        setChipBit(&row, 508, 42, c.bit42);
        setChipBit(&row, 535, 7, c.bit31); // bit 31 of the word at byte 532
        row.chipModel = c.model;
        row.chipRevision = c.revision;
        dev()->compressedTileStatus = c.compressedSwitch;
        // Exactly one of the two switches is on in each case, so the compressed cases also show
        // that compressed tile status works with the plain switch off.
        dev()->tileStatus = !c.compressedSwitch;
        dev()->physicalDevice->instance->applicationId = c.app;
        __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, c.slice,
                                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, c.samples);
        image->compressionOption = c.option;
        // The log is emptied after the image is made, so log[0] and log[1] below are the first
        // requests of the tile-status call itself.
        kal_gpu_testctl_reset();
        ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
        uint64_t size = 0, allocated = 0;
        firstEntry(image, &size, &allocated);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(allocated, c.allocated);
        const auto log = requestsSince(0);
        // The surface is allocated first and locked second. The ASSERT keeps log[1] from being
        // read when fewer requests were made.
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0].u32(48), 64u) << "alignment";
        EXPECT_EQ(log[0].u32(56), 1u) << "flags";
        EXPECT_EQ(log[0].u32(60), 1u) << "pool";
        EXPECT_EQ(log[1].info.command, qxHAL_LOCK_VIDMEM);
        EXPECT_NE(image->tileStatus->entries[0].gpuAddress, 0u);
        // The surface is still locked when the call returns, which keeps its CPU pointer usable.
        // The unlock comes when the tile status is freed.
        EXPECT_EQ(image->tileStatus->entries[0].node.lockCount, 1);
    }
    dev()->physicalDevice->instance->applicationId = 0;

    // A slice too small for one byte of tile status makes no surface.
    row.chipModel = M1;
    row.chipRevision = R1;
    // The last case left the 1/128 chip bits in place, and 100 / 128 is 0 in whole numbers. The
    // call still succeeds and makes the record, but its entry has no address, no node and no
    // request behind it.
    __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 100);
    const size_t first = kal_gpu_testctl_request_count();
    ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
    ASSERT_NE(image->tileStatus, nullptr);
    EXPECT_EQ(image->tileStatus->entries[0].gpuAddress, 0u);
    EXPECT_EQ(image->tileStatus->entries[0].node.handle, 0u);
    EXPECT_EQ(kal_gpu_testctl_request_count(), first);
}

// Entry (level l, layer k) is at k + l x layers, layers counting depth; each
// level's surfaces are sized from its own slice, the second tile status from
// the overrun slice.
TEST_F(TileStatus, EntriesPerLevelAndLayer) {
    // Three levels of two layers make six entries, for example level 1, layer 1 at entry 1 + 1 x 2
    // = 3 with 4096 bytes.
    __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 3, 2, 1, 1 << 20);
    ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
    const __vkTileStatus *ts = image->tileStatus;
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->levelCount, 3u);
    EXPECT_EQ(ts->layerCount, 2u);
    for (uint32_t l = 0; l < 3; ++l)
        for (uint32_t k = 0; k < 2; ++k)
            EXPECT_EQ(ts->entries[k + l * 2].size, 8192u >> l);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 6);

    // Slot 1 is stored in tileStatus2 and leaves slot 0 alone the first time, so the live nodes go
    // from 6 to 12.
    ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 1), VK_SUCCESS);
    EXPECT_EQ(image->tileStatus2->entries[0].size, 8224u) << "(1 MiB + 4096) / 128";
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 12);

    // Making a slot again frees both first.
    ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 1), VK_SUCCESS);
    // Redoing slot 1 leaves the image without slot 0, so the live nodes drop from 12 to 6 instead
    // of returning to 12.
    EXPECT_EQ(image->tileStatus, nullptr);
    EXPECT_NE(image->tileStatus2, nullptr);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 6);

    // A 3D image counts its depth as layers.
    __vkImage *volume = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 5, 1 << 16);
    ASSERT_EQ(__vki_AllocateTileStatus(dev(), volume, 0), VK_SUCCESS);
    EXPECT_EQ(volume->tileStatus->layerCount, 5u);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 5) << "the first image's surfaces went with it";

    // Its smaller levels have fewer slices: entries past a level's depth
    // describe no surface (4 slices at level 0, 2 at level 1).
    __vkImage *mipped = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 2, 1, 4, 1 << 16);
    ASSERT_EQ(__vki_AllocateTileStatus(dev(), mipped, 0), VK_SUCCESS);
    EXPECT_EQ(mipped->tileStatus->layerCount, 4u);
    // The record has 2 x 4 = 8 entries, but only 4 + 2 surfaces exist. The stride stays at the 4
    // slices of level 0, so level 1 begins at entry 4 even though it has 2 slices.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 6);
    EXPECT_NE(mipped->tileStatus->entries[4 + 1].node.handle, 0u) << "level 1, slice 1";
    EXPECT_EQ(mipped->tileStatus->entries[4 + 2].node.handle, 0u) << "level 1, slice 2";
}

// Getting no tile status is not an error: the call returns VK_SUCCESS, leaves the pointer null and
// sends no request. This differs from a slice that is too small, which does get a record. Each
// case breaks one condition of an image that would otherwise qualify.
TEST_F(TileStatus, ImagesThatGetNone) {
    struct Case {
        const char *name;
        VkFormat format;
        uint32_t depth;
        VkImageUsageFlags usage;
        // Runs after the image is made, for conditions that the creation arguments cannot express.
        // It is null where format, usage or depth is enough. The lambdas capture nothing, so they
        // convert to a plain function pointer and receive the fixture as an argument.
        void (*change)(TileStatus *, __vkImage *);
    };
    const Case cases[] = {
        {"no tile-status switch", VK_FORMAT_B8G8R8A8_UNORM, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         [](TileStatus *t, __vkImage *) { t->dev()->tileStatus = 0; }},
        {"linear", VK_FORMAT_B8G8R8A8_UNORM, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         [](TileStatus *, __vkImage *i) { i->tilingMode = __VK_TILING_LINEAR; }},
        {"disabled", VK_FORMAT_B8G8R8A8_UNORM, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         [](TileStatus *, __vkImage *i) { i->tileStatusDisabled = 1; }},
        {"multi-GPU without compressed tile status", VK_FORMAT_B8G8R8A8_UNORM, 1,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         [](TileStatus *t, __vkImage *) { t->dev()->contextCount = 2; }},
        {"not an attachment", VK_FORMAT_B8G8R8A8_UNORM, 1, VK_IMAGE_USAGE_SAMPLED_BIT, nullptr},
        {"two-part format", VK_FORMAT_B8G8R8A8_UNORM, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         [](TileStatus *, __vkImage *i) { i->formatInfo.words[__VK_FI_PARTS] = 2; }},
        {"64-bit format", VK_FORMAT_R16G16B16A16_SFLOAT, 1, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         nullptr},
        {"chip without the tile bits", VK_FORMAT_B8G8R8A8_UNORM, 1,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
         [](TileStatus *t, __vkImage *) { setChipBit(&t->row, 535, 7, false); }},
        {"65 deep", VK_FORMAT_B8G8R8A8_UNORM, 65, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        __vkImage *image = makeImage(c.format, 1, 1, c.depth, 1 << 16, c.usage);
        const uint32_t contexts = dev()->contextCount;
        if (c.change)
            c.change(this, image);
        // The count is taken after the image is made and changed, so it would move only for
        // requests of the call under test.
        const size_t first = kal_gpu_testctl_request_count();
        EXPECT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
        EXPECT_EQ(image->tileStatus, nullptr);
        EXPECT_EQ(kal_gpu_testctl_request_count(), first);
        // These three lines undo what a change may have done to the device and the chip row, which
        // outlive the image. Changes to the image itself vanish when the next one replaces it.
        dev()->contextCount = contexts;
        dev()->tileStatus = 1;
        setChipBit(&row, 535, 7, true);
    }
    // The other bit of the word at byte 534 is enough.
    setChipBit(&row, 535, 7, false);
    setChipBit(&row, 537, 7, true);
    __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1 << 16);
    EXPECT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
    EXPECT_NE(image->tileStatus, nullptr);
    // Compressed tile status works on several GPUs.
    dev()->compressedTileStatus = 1;
    dev()->contextCount = 2;
    image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1 << 16);
    EXPECT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
    EXPECT_NE(image->tileStatus, nullptr);
    dev()->contextCount = 1;
    // Unbound images fail.
    image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1 << 16);
    // The image qualifies in every other respect, so the missing memory alone causes the failure.
    // The value -1 equals VK_ERROR_OUT_OF_HOST_MEMORY.
    image->memory = nullptr;
    EXPECT_EQ(__vki_AllocateTileStatus(dev(), image, 0), static_cast<VkResult>(-1));
}

TEST_F(TileStatus, FillFastClearAndClearValues) {
    struct Case {
        const char *name;
        uint32_t app;
        // For application 129, bit 47 outranks bit 42: with 548.7 the fill is 0xFFFFFFFF, and
        // without it 0x11111111 even though bit 42 is set. Bit 42 gives 0x55555555 when bit 47 is
        // clear. Counted from byte 532, bit 47 is also byte 537 bit 7, so it changes the surface
        // size too.
        bool bit47, bit548, bit42;
        // fill is the pattern found in the surface's memory, and clear is the clearValue kept in
        // the record. They are separate: application 0 fills with 0 yet records 0x55555555.
        uint32_t fill, clear;
    };
    const Case cases[] = {
        {"other applications", 0, false, false, true, 0, 0x55555555u},
        {"application 129, bits 47 and 548.7", 129, true, true, false, 0xFFFFFFFFu, 0x11111111u},
        {"application 129, bit 42 only", 129, false, false, true, 0x55555555u, 0x55555555u},
        {"application 129, no bits", 129, false, false, false, 0x11111111u, 0x11111111u},
        {"application 129, bit 47 without 548.7", 129, true, false, true, 0x11111111u, 0x11111111u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dev()->physicalDevice->instance->applicationId = c.app;
        setChipBit(&row, 532, 47, c.bit47);
        setChipBit(&row, 548, 7, c.bit548);
        setChipBit(&row, 508, 42, c.bit42);
        __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1 << 16);
        ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
        const __vkTileStatusEntry &e = image->tileStatus->entries[0];
        const uint32_t *words =
            static_cast<const uint32_t *>(kal_gpu_testctl_gpu_to_cpu(e.gpuAddress));
        ASSERT_NE(words, nullptr);
        // The GPU address and the entry's CPU pointer must lead to the same bytes, so the loop
        // below checks what the GPU would read.
        EXPECT_EQ(words, e.cpuPointer);
        for (uint64_t i = 0; i < e.size / 4; ++i)
            ASSERT_EQ(words[i], c.fill) << i;
        // The recorded fillValue stays 0 in each case, even where the memory was filled with
        // another pattern.
        EXPECT_EQ(image->tileStatus->fillValue, 0u);
        EXPECT_EQ(image->tileStatus->clearValue, c.clear);
    }
    dev()->physicalDevice->instance->applicationId = 0;

    for (VkFormat f :
         {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D16_UNORM}) {
        __vkImage *image =
            makeImage(f, 1, 1, 1, 1 << 16, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
        ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
        // Both 24-bit formats clear to 24 one bits above 8 zero bits, whereas D16 gets 0.
        EXPECT_EQ(image->tileStatus->entries[0].fastClearValue[0],
                  f == VK_FORMAT_D16_UNORM ? 0u : 0xFFFFFF00u)
            << f;
    }
}

TEST_F(TileStatus, CompressionFormatAndFlag) {
    struct Case {
        const char *name;
        // Overwrites the storage word of an image created as B8G8R8A8, so formats without a
        // VkFormat can be tried too. The numbers up to 127 are VkFormat values; 194, 196 and 197
        // are the driver's own.
        uint32_t storage;
        VkSampleCountFlagBits samples;
        VkImageUsageFlags usage;
        // chip bits
        bool b508_5, b516_1, b516_62, b532_47, b534_3, b535_4, b548_7, switchA;
        // -1 means no compression format. It does not settle the compressed flag: multisampled D16
        // without its bits has -1 and flag 1, and single-sampled storage 37 has format 3 and flag
        // 0.
        int32_t format;
        // Single-sampled colour needs bit 47 for the flag. Multisampled colour with 516.1 set
        // needs 535.4 as well, while the same two bits turn the flag off for multisampled D16.
        uint32_t compressed;
    };
    const auto s1 = VK_SAMPLE_COUNT_1_BIT, s4 = VK_SAMPLE_COUNT_4_BIT;
    const auto color = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
               ds = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    const Case cases[] = {
        {"no compression on the chip", 44, s4, color, false, false, false, false, false, false,
         false, false, -1, 0},
        {"R5G6B5", 4, s4, color, true, false, false, false, false, false, false, false, 2, 1},
        {"A1R5G5B5", 8, s4, color, true, false, false, false, false, false, false, false, 1, 1},
        {"R8G8B8A8 single-sampled", 37, s1, color, true, false, false, false, false, false, false,
         false, 3, 0},
        {"R8G8B8A8 single, bit 47", 37, s1, color, true, false, false, true, false, false, false,
         false, 3, 1},
        {"R8G8B8A8_UINT", 41, s4, color, true, false, false, false, false, false, false, false, 3,
         1},
        {"R8G8B8A8_SINT", 42, s4, color, true, false, false, false, false, false, false, false, 3,
         1},
        {"B8G8R8A8 has none", 44, s4, color, true, false, false, true, false, false, false, false,
         -1, 0},
        {"D16 without its bits", 124, s4, ds, true, false, false, false, false, false, false, false,
         -1, 1},
        {"D16 with bit 62", 124, s4, ds, true, false, true, false, false, false, false, false, 8,
         1},
        {"D16 with byte 516 bit 1", 124, s4, ds, true, true, false, false, false, true, false,
         false, 8, 0},
        {"D16 single-sampled", 124, s1, ds, true, false, false, true, false, false, false, false, 8,
         0},
        {"S8 multisampled", 127, s4, ds, true, false, false, false, true, false, false, false, 9,
         1},
        {"S8 with 548.7", 127, s4, ds, true, false, false, false, true, false, true, false, 9, 0},
        {"S8 single-sampled", 127, s1, ds, true, false, false, false, true, false, false, false, -1,
         0},
        {"internal 194", 194, s4, ds, true, false, false, false, false, false, false, false, 0, 1},
        {"internal 194, switch A", 194, s4, ds, true, false, false, false, false, false, false,
         true, -1, 1},
        {"D24S8", 196, s4, ds, true, false, false, false, false, false, false, false, 5, 1},
        {"X8D24", 197, s1, ds, true, false, false, false, false, false, false, false, 6, 0},
        {"multisampled, 516.1 without 535.4", 4, s4, color, true, true, false, false, false, false,
         false, false, 2, 0},
        {"multisampled, 516.1 with 535.4", 4, s4, color, true, true, false, false, false, true,
         false, false, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All seven chip bits and switch A are written for each case, so none is inherited from
        // the case before.
        setChipBit(&row, 508, 5, c.b508_5);
        setChipBit(&row, 516, 1, c.b516_1);
        setChipBit(&row, 516, 62, c.b516_62);
        setChipBit(&row, 532, 47, c.b532_47);
        setChipBit(&row, 534, 3, c.b534_3);
        setChipBit(&row, 535, 4, c.b535_4);
        setChipBit(&row, 548, 7, c.b548_7);
        dev()->switchA = c.switchA;
        __vkImage *image =
            makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1 << 16, c.usage, c.samples);
        image->formatInfo.words[__VK_FI_STORAGE] = c.storage;
        ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
        ASSERT_NE(image->tileStatus, nullptr);
        EXPECT_EQ(image->tileStatus->compressionFormat, c.format);
        EXPECT_EQ(image->tileStatus->compressed, c.compressed);
    }
    // Imports apply the colour rule to depth images too.
    setChipBit(&row, 508, 5, true);
    __vkImage *image = makeImage(VK_FORMAT_D24_UNORM_S8_UINT, 1, 1, 1, 1 << 16, ds, s4);
    image->formatInfo.words[__VK_FI_STORAGE] = 196;
    __vkTileStatus ts{};
    // Called directly on a zeroed local record, so no surface is made. The format matches the
    // D24S8 row of the table, but the flag is 0 where that row has 1.
    __vki_SetTileStatusCompression(dev(), image, &ts, 0);
    EXPECT_EQ(ts.compressionFormat, 5);
    EXPECT_EQ(ts.compressed, 0u) << "depth-stencil usage is never compressed by the colour rule";
}

// A failure part-way releases every surface made so far and the record.
TEST_F(TileStatus, FailuresReleaseEverythingMadeSoFar) {
    struct Case {
        const char *name;
        uint32_t command;
        uint64_t nth;
        VkResult expected;
    };
    const Case cases[] = {
        {"first allocation", qxHAL_ALLOCATE_VIDMEM, 1, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"fourth allocation", qxHAL_ALLOCATE_VIDMEM, 4, VK_ERROR_OUT_OF_HOST_MEMORY},
        {"third lock", qxHAL_LOCK_VIDMEM, 3, VK_ERROR_DEVICE_LOST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 2, 3, 1, 1 << 16);
        // Taken after makeImage, so the image and its level array are part of the baseline and
        // only blocks of the failed call could change it.
        const int64_t liveBlocks = alloc.live;
        kal_gpu_testctl_reset();
        // The injected status decides the Vulkan result: -3 comes back as
        // VK_ERROR_OUT_OF_HOST_MEMORY and -7 as VK_ERROR_DEVICE_LOST.
        kal_gpu_testctl_fail_request(c.command, c.nth,
                                     c.expected == VK_ERROR_OUT_OF_HOST_MEMORY ? -3 : -7, 0, 0);
        EXPECT_EQ(__vki_AllocateTileStatus(dev(), image, 0), c.expected);
        EXPECT_EQ(image->tileStatus, nullptr);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
        EXPECT_EQ(alloc.live, liveBlocks);
        size_t locks = 0, unlocks = 0;
        for (const auto &l : requestsSince(0)) {
            // Only locks that succeeded count, because the injected failure takes no lock and must
            // not be matched by an unlock.
            locks += l.info.command == qxHAL_LOCK_VIDMEM && l.info.callStatus == 0;
            unlocks += l.info.command == qxHAL_UNLOCK_VIDMEM;
        }
        EXPECT_EQ(locks, unlocks) << "every lock taken is undone";
    }
    // Host allocation failures of the record and of the entry array.
    for (int64_t nth : {1, 2}) {
        SCOPED_TRACE(nth);
        __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 1, 1, 1 << 16);
        const int64_t liveBlocks = alloc.live;
        // failAt is an absolute call number, so the calls made so far are added: 1 fails the
        // record and 2 the entry array.
        alloc.failAt = alloc.calls + nth;
        EXPECT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_ERROR_OUT_OF_HOST_MEMORY);
        // Turned off again before the next makeImage, which needs its own allocations to succeed.
        alloc.failAt = 0;
        EXPECT_EQ(alloc.live, liveBlocks);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    }
}

TEST_F(TileStatus, FreeUnlocksAndReleasesEachSurface) {
    __vkImage *image = makeImage(VK_FORMAT_B8G8R8A8_UNORM, 1, 4, 1, 1 << 16);
    ASSERT_EQ(__vki_AllocateTileStatus(dev(), image, 0), VK_SUCCESS);
    __vkTileStatus *ts = image->tileStatus;
    // Detached from the image first; otherwise destroying the image in TearDown would free the
    // same record a second time.
    image->tileStatus = nullptr;
    const size_t first = kal_gpu_testctl_request_count();
    __vki_FreeTileStatus(dev(), ts, &image->allocator);
    size_t unlocks = 0, releases = 0;
    for (const auto &l : requestsSince(first)) {
        unlocks += l.info.command == qxHAL_UNLOCK_VIDMEM;
        releases += l.info.command == qxHAL_RELEASE_VIDMEM;
    }
    EXPECT_EQ(unlocks, 4u);
    EXPECT_EQ(releases, 4u);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), 0);
    // A null record is accepted, even with a null allocator.
    __vki_FreeTileStatus(dev(), nullptr, nullptr);
}

} // namespace
