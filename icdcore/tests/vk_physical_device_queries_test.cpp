// Physical-device queries: image-format limits, format records and format
// properties, device groups, extensions, external handles and pNext chains.
#include <cstring>
#include <string>
#include <vector>

#include "gpu_hw.h"
#include "icd_test_util.h"
#include "vk_dispatch_gen.h"
#include "vk_format.h"
#include "vk_physical_device_queries.h"

namespace {

// Exercises the driver's physical-device queries, through the public __vk_ entries and in places
// through the internal __vki_ forms that sit behind them. Each fixture case calls open() first,
// which makes an instance and fetches one physical device; the queries then run on that handle,
// and TearDown destroys the instance. Outputs are often filled beforehand with stale counts or
// marker bytes, so a field the driver leaves alone shows up as a mismatch. The FormatInfo cases at
// the end need no instance, because they read the format tables directly.
class Queries : public icdtest::StandInTest {
  protected:
    // Null means there is nothing to destroy. A case that destroys the instance itself must set
    // this back to null, or TearDown would destroy it a second time.
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice pd = VK_NULL_HANDLE;

    // Runs after a failed ASSERT as well, so cases may return early without leaking the instance.
    void TearDown() override {
        if (instance != VK_NULL_HANDLE)
            __vk_DestroyInstance(instance, nullptr);
    }
    // A negative row leaves the chip table as the test base set it up. A row of 0 or more is
    // selected before the instance is created, so the device enumerated below is found with that
    // row in place.
    void open(int row = -1) {
        if (row >= 0) {
            ASSERT_EQ(kal_gpu_testctl_set_chip_rows(row, 1), 0);
        }
        instance = createInstance();
        // There is room for one handle, so the count goes in as 1. VK_SUCCESS then also shows that
        // there is no second device, which would give VK_INCOMPLETE.
        uint32_t n = 1;
        ASSERT_EQ(__vk_EnumeratePhysicalDevices(instance, &n, &pd), VK_SUCCESS);
    }
    // The handle is the address of the driver's own structure. Cases use this to read its chip
    // row, limits and stored features and compare them with what the entries answer.
    __vkPhysicalDevice *physical() { return reinterpret_cast<__vkPhysicalDevice *>(pd); }
    // Wraps the one-call form, which has no pNext chain. That is why the DRM modifier case can use
    // it to show that the modifier tiling is refused when no modifier can be named.
    VkResult imageFormat(VkFormat f, VkImageType type, VkImageTiling tiling,
                         VkImageUsageFlags usage, VkImageCreateFlags flags,
                         VkImageFormatProperties *p) {
        return __vk_GetPhysicalDeviceImageFormatProperties(pd, f, type, tiling, usage, flags, p);
    }
};

// Largest dimension and mip levels follow the chip's 8K-texture flag (flag
// word 1 bit 3); every Vulkan-class row has it, so the 2K case clears it in
// this process's copy of the row. The row is the process's chip table, shared
// with every later case, so the word is put back however the case ends.
TEST_F(Queries, ImageLimitsFollowThe8kFlag) {
    open(13);
    // Taken by reference, so that the writes in the loop reach the row the driver reads. Word 1
    // bit 3 corresponds to feature number 35: 35 / 32 = 1 picks the word and 35 % 32 = 3 gives the
    // mask 0x8.
    uint32_t &word = physical()->row3d->flags[HW_FEATURE_TEXTURE_8K / 32];
    const uint32_t eightKBit = 1u << (HW_FEATURE_TEXTURE_8K % 32);
    // Puts the flag word back from its destructor, so a failed ASSERT, which returns from the
    // middle of the loop, restores it too. As a local it is destroyed before TearDown runs.
    struct Restore {
        uint32_t &word;
        // Copied when restore is initialised, before the loop changes the word. The first
        // initialiser binds the reference and the second reads the value.
        const uint32_t saved;
        ~Restore() { word = saved; }
    } restore{word, word};
    // The device is not reopened between the two passes, so the limits have to follow the flag at
    // the time of the query and not a value kept from when the device was set up.
    for (bool eightK : {true, false}) {
        SCOPED_TRACE(eightK);
        // Sets or clears the one bit and keeps the other 31, since they hold other features of the
        // same row.
        word = eightK ? (word | eightKBit) : (word & ~eightKBit);
        const uint32_t d = eightK ? 8192 : 2048;
        VkImageFormatProperties p{};
        ASSERT_EQ(imageFormat(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                              VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &p),
                  VK_SUCCESS);
        EXPECT_EQ(p.maxExtent.width, d);
        EXPECT_EQ(p.maxExtent.height, d);
        EXPECT_EQ(p.maxExtent.depth, 1u);
        EXPECT_EQ(p.maxArrayLayers, d) << "not maxImageArrayLayers";
        // A full mip chain has log2(size) + 1 levels: 8192 is 2^13 and gives 14, 2048 is 2^11 and
        // gives 12.
        EXPECT_EQ(p.maxMipLevels, eightK ? 14u : 12u);
        EXPECT_EQ(p.sampleCounts, physical()->properties.limits.framebufferColorSampleCounts);
        // 2 GiB, whichever way the flag is set.
        EXPECT_EQ(p.maxResourceSize, 0x80000000ull);
        ASSERT_EQ(imageFormat(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_OPTIMAL,
                              VK_IMAGE_USAGE_SAMPLED_BIT, 0, &p),
                  VK_SUCCESS);
        // The 2D query left a depth of 1 in the same structure, so this passes only if the 3D
        // query writes the field again. A 3D image may be as deep as it is wide.
        EXPECT_EQ(p.maxExtent.depth, d);
    }
}

// Pins the sample counts to literal bits, 1 | 4 = 5. The limits case compares them with the
// device's own limit and would not notice if both were wrong together.
TEST_F(Queries, MultisampleColourTargetOnFourSampleChip) {
    open(13);
    // The expected value holds only for a chip with 4x multisampling, so the case stops here if
    // row 13 loses that flag.
    ASSERT_TRUE(qxChipFlag(physical()->row3d, HW_FEATURE_MSAA_4X));
    VkImageFormatProperties p{};
    ASSERT_EQ(imageFormat(VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &p),
              VK_SUCCESS);
    EXPECT_EQ(p.sampleCounts, VkSampleCountFlags(VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_4_BIT));
}

// One image query and its expected answer: format to flags are the inputs, result to samples the
// outputs. A refused query expects 0 in all the output fields, not just an error code.
struct ShapeCase {
    const char *what;
    VkFormat format;
    VkImageType type;
    VkImageTiling tiling;
    VkImageUsageFlags usage;
    VkImageCreateFlags flags;
    VkResult result;
    VkExtent3D extent;
    // Levels come before layers here, while the checks below name the fields, so take care with
    // the order when adding rows.
    uint32_t levels, layers;
    // Some rows fill this from the device's limits, so the expected value follows the chip instead
    // of being a constant.
    VkSampleCountFlags samples;
};

TEST_F(Queries, ImageShapesAndRefusals) {
    open(13);
    // Row 13 has the 8K-texture flag, so the largest dimension is 8192 and a full mip chain has 14
    // levels.
    const uint32_t D = 8192;
    const VkImageUsageFlags S = VK_IMAGE_USAGE_SAMPLED_BIT;
    // With both flags a usage may be one that only a compatible view format supports. Storage on
    // B8G8R8A8 is refused without them and accepted with them, and the table holds both rows to
    // show that the flags make the difference.
    const VkImageCreateFlags mutableExtended =
        VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
    // Built after open(), because two rows read the limits through physical(). Among the accepted
    // shapes, linear tiling has one level, a 3D image has one layer, and a 1D image has height and
    // depth 1. The sampled rows allow one sample. The depth-stencil target allows only the counts
    // that the depth and the stencil limits share, hence the AND of the two masks.
    const ShapeCase cases[] = {
        {"linear 2D",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_LINEAR,
         S,
         0,
         VK_SUCCESS,
         {D, D, 1},
         1,
         D,
         1},
        {"3D",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_TYPE_3D,
         VK_IMAGE_TILING_OPTIMAL,
         S,
         0,
         VK_SUCCESS,
         {D, D, D},
         14,
         1,
         1},
        {"1D",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_TYPE_1D,
         VK_IMAGE_TILING_OPTIMAL,
         S,
         0,
         VK_SUCCESS,
         {D, 1, 1},
         14,
         D,
         1},
        {"cube colour",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         S,
         VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT,
         VK_SUCCESS,
         {D, D, 1},
         14,
         D,
         1},
        {"BC is not supported",
         VK_FORMAT_BC1_RGB_UNORM_BLOCK,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         S,
         0,
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         {0, 0, 0},
         0,
         0,
         0},
        {"three-byte texels",
         VK_FORMAT_R8G8B8_UNORM,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         S,
         0,
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         {0, 0, 0},
         0,
         0,
         0},
        {"storage without the feature",
         VK_FORMAT_B8G8R8A8_UNORM,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         VK_IMAGE_USAGE_STORAGE_BIT,
         0,
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         {0, 0, 0},
         0,
         0,
         0},
        {"storage through a 32-bit view format",
         VK_FORMAT_B8G8R8A8_UNORM,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         VK_IMAGE_USAGE_STORAGE_BIT,
         mutableExtended,
         VK_SUCCESS,
         {D, D, 1},
         14,
         D,
         physical()->properties.limits.storageImageSampleCounts},
        {"depth target on a colour format",
         VK_FORMAT_R8G8B8A8_UNORM,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         0,
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         {0, 0, 0},
         0,
         0,
         0},
        {"depth target",
         VK_FORMAT_D24_UNORM_S8_UINT,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         0,
         VK_SUCCESS,
         {D, D, 1},
         14,
         D,
         physical()->properties.limits.framebufferDepthSampleCounts &
             physical()->properties.limits.framebufferStencilSampleCounts},
        {"stencil-only target",
         VK_FORMAT_S8_UINT,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         0,
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         {0, 0, 0},
         0,
         0,
         0},
        {"stencil-only, sampled",
         VK_FORMAT_S8_UINT,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         S | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
         0,
         VK_SUCCESS,
         {D, D, 1},
         14,
         D,
         1},
        {"linear depth",
         VK_FORMAT_D16_UNORM,
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_LINEAR,
         S,
         0,
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         {0, 0, 0},
         0,
         0,
         0},
        {"unknown format",
         static_cast<VkFormat>(999),
         VK_IMAGE_TYPE_2D,
         VK_IMAGE_TILING_OPTIMAL,
         S,
         0,
         VK_ERROR_FORMAT_NOT_SUPPORTED,
         {0, 0, 0},
         0,
         0,
         0},
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.what);
        VkImageFormatProperties p;
        // Marker bytes make a refused query prove that it writes zeros. With a zeroed structure, a
        // driver that returned the error and wrote nothing would pass as well.
        std::memset(&p, 0xAB, sizeof p);
        ASSERT_EQ(imageFormat(c.format, c.type, c.tiling, c.usage, c.flags, &p), c.result);
        EXPECT_EQ(p.maxExtent.width, c.extent.width);
        EXPECT_EQ(p.maxExtent.height, c.extent.height);
        EXPECT_EQ(p.maxExtent.depth, c.extent.depth);
        EXPECT_EQ(p.maxMipLevels, c.levels);
        EXPECT_EQ(p.maxArrayLayers, c.layers);
        EXPECT_EQ(p.sampleCounts, c.samples);
    }
}

// External memory of images: what each handle type can do once its
// extension is advertised (handle types are single bits; the compatible
// types always hold the type itself); the entry answers the same.
TEST_F(Queries, ImageFormat2ExternalMemory) {
    open();
    const struct {
        VkExternalMemoryHandleTypeFlagBits type;
        bool supported;
        // The features are bits: 1 dedicated only, 2 exportable, 4 importable, so 7 is all three.
        // A compatible mask of 0x201 is dma-buf (0x200) together with opaque fd (0x1). Hardware
        // buffers are limited to one array layer, the other supported types to 8192.
        uint32_t features, exportFrom, compatible, layers;
    } cases[] = {
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, true, 7, 0x1, 0x1, 8192},
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, true, 7, 0x200, 0x201, 8192},
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID, true, 7, 0, 0x400, 1},
        // Windows and host-pointer types on this platform: not supported.
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT, false, 0, 0, 0, 0},
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_WIN32_BIT, false, 0, 0, 0, 0},
        {VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, false, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        VkPhysicalDeviceExternalImageFormatInfo ext{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO, nullptr, c.type};
        // Each type starts with a three-byte format, which is refused for ordinary images. That
        // separates hardware buffers, which accept it, from the fd types, which are asked again
        // below with a four-byte format.
        VkPhysicalDeviceImageFormatInfo2 info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
                                              &ext,
                                              VK_FORMAT_R8G8B8_UNORM,
                                              VK_IMAGE_TYPE_2D,
                                              VK_IMAGE_TILING_OPTIMAL,
                                              VK_IMAGE_USAGE_SAMPLED_BIT,
                                              0};
        VkExternalImageFormatProperties out{};
        out.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
        // Only the answer part is filled with marker bytes. The sType and pNext before it must
        // stay valid, since the driver walks the chain to find this structure.
        std::memset(&out.externalMemoryProperties, 0xEE, sizeof out.externalMemoryProperties);
        VkImageFormatProperties2 props{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2, &out, {}};
        // Every external-memory extension is advertised: the entry answers
        // as the internal form does (three-byte texels only as hardware
        // buffers, checked below).
        const bool asBuffer =
            c.type == VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID;
        EXPECT_EQ(__vk_GetPhysicalDeviceImageFormatProperties2(pd, &info, &props),
                  asBuffer ? VK_SUCCESS : VK_ERROR_FORMAT_NOT_SUPPORTED);
        // A refusal clears the image limits too, so the layer count is 0 and not what an earlier
        // query would have given.
        EXPECT_EQ(props.imageFormatProperties.maxArrayLayers, asBuffer ? 1u : 0u);
        const VkResult r = __vki_GetImageFormatProperties2(pd, &info, &props, 1);
        if (!c.supported) {
            EXPECT_EQ(r, VK_ERROR_FORMAT_NOT_SUPPORTED);
            // An unsupported type has no external properties to compare, and a different format
            // would not make it supported.
            continue;
        }
        if (c.type != VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID) {
            EXPECT_EQ(r, VK_ERROR_FORMAT_NOT_SUPPORTED)
                << "three-byte texels only as hardware buffers";
            // Only the format changes. The external info stays chained, so the second answer is
            // still about this handle type.
            info.format = VK_FORMAT_R8G8B8A8_UNORM;
            ASSERT_EQ(__vki_GetImageFormatProperties2(pd, &info, &props, 1), VK_SUCCESS);
        } else {
            ASSERT_EQ(r, VK_SUCCESS) << "RGB8 is taken as RGBA8";
        }
        // These values come from the last successful call: the first internal query for hardware
        // buffers, the repeated one with R8G8B8A8 for the fd types.
        EXPECT_EQ(out.externalMemoryProperties.externalMemoryFeatures, c.features);
        EXPECT_EQ(out.externalMemoryProperties.exportFromImportedHandleTypes, c.exportFrom);
        EXPECT_EQ(out.externalMemoryProperties.compatibleHandleTypes, c.compatible);
        EXPECT_EQ(props.imageFormatProperties.maxArrayLayers, c.layers);
        // The driver fills the structure but must leave the caller's chain as it was.
        EXPECT_EQ(out.pNext, nullptr);
    }
}

// Handle types are single bits. Every field is written (never ORed into
// what the caller had); a type is supported only with its fd extension
// advertised, which none is yet, so the entries answer 0 throughout.
TEST_F(Queries, ExternalSemaphoresFencesAndBuffers) {
    open();
    // The kind picks which entry is asked, and the type is a plain number because its meaning
    // depends on the kind: a sync file is 0x10 for semaphores but 0x8 for fences.
    struct Case {
        __vkExternalKind kind;
        uint32_t type;
        // For semaphores and fences the feature bits are 1 exportable and 2 importable, so 3 is
        // both. Memory uses 1 dedicated only, 2 exportable and 4 importable, so 7 is all three and
        // 6 leaves out the dedicated-only bit.
        uint32_t features, exportFrom, compatible; // once the extension is advertised
    };
    // The buffer answers differ from the image ones above: a dma-buf is compatible with itself
    // only (0x200, not 0x201), and a hardware buffer does not need a dedicated allocation (6, not
    // 7). Timeline semaphores offer no handle type, not even the sync file that binary ones have.
    const Case cases[] = {
        /* Descriptors are sync files: an opaque fd, which would share the
         * semaphore for good, is not offered. */
        {__VK_EXTERNAL_BINARY_SEMAPHORE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, 0, 0, 0},
        {__VK_EXTERNAL_BINARY_SEMAPHORE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, 3, 0x10,
         0x10},
        {__VK_EXTERNAL_TIMELINE_SEMAPHORE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT, 0, 0,
         0},
        {__VK_EXTERNAL_TIMELINE_SEMAPHORE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT, 0, 0, 0},
        {__VK_EXTERNAL_BINARY_SEMAPHORE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_WIN32_BIT, 0, 0,
         0},
        {__VK_EXTERNAL_BINARY_SEMAPHORE, VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D12_FENCE_BIT, 0, 0,
         0},
        {__VK_EXTERNAL_FENCE, VK_EXTERNAL_FENCE_HANDLE_TYPE_SYNC_FD_BIT, 3, 0x8, 0x8},
        {__VK_EXTERNAL_FENCE, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_FD_BIT, 0, 0, 0},
        {__VK_EXTERNAL_FENCE, VK_EXTERNAL_FENCE_HANDLE_TYPE_OPAQUE_WIN32_BIT, 0, 0, 0},
        {__VK_EXTERNAL_BUFFER_MEMORY, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT, 7, 1, 1},
        {__VK_EXTERNAL_BUFFER_MEMORY, VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT, 7, 0x200,
         0x200},
        {__VK_EXTERNAL_BUFFER_MEMORY,
         VK_EXTERNAL_MEMORY_HANDLE_TYPE_ANDROID_HARDWARE_BUFFER_BIT_ANDROID, 6, 0, 0x400},
        {__VK_EXTERNAL_BUFFER_MEMORY, VK_EXTERNAL_MEMORY_HANDLE_TYPE_D3D11_TEXTURE_BIT, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " type " + std::to_string(c.type));
        // Left uninitialised on purpose of the check: the helper has to write all three words for
        // unsupported types too, where 0 is expected.
        uint32_t a[3];
        // The return value says whether the type is supported at all, which here is the same as
        // having any feature bit.
        EXPECT_EQ(__vki_ExternalHandleAnswer(c.kind, c.type, 1, a), c.features != 0 ? 1 : 0);
        EXPECT_EQ(a[0], c.features);
        EXPECT_EQ(a[1], c.exportFrom);
        EXPECT_EQ(a[2], c.compatible);
        if (c.features != 0) {
            EXPECT_NE(a[2] & c.type, 0u) << "compatible types hold the type itself";
        }

        // The entries, with every output filled beforehand.
        uint32_t got[3] = {};
        // Each kind has its own entry and output structure, but the three answers land in got in
        // one order: features, export-from, compatible. One set of checks then serves them all.
        if (c.kind == __VK_EXTERNAL_FENCE) {
            VkPhysicalDeviceExternalFenceInfo info{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_FENCE_INFO, nullptr,
                static_cast<VkExternalFenceHandleTypeFlagBits>(c.type)};
            // 0x5A shares bits with none of the expected answers' zeros, so a field that is
            // skipped, or ORed into, differs from the table.
            VkExternalFenceProperties out{VK_STRUCTURE_TYPE_EXTERNAL_FENCE_PROPERTIES, nullptr,
                                          0x5A, 0x5A, 0x5A};
            __vk_GetPhysicalDeviceExternalFenceProperties(pd, &info, &out);
            got[0] = out.externalFenceFeatures;
            got[1] = out.exportFromImportedHandleTypes;
            got[2] = out.compatibleHandleTypes;
        } else if (c.kind == __VK_EXTERNAL_BUFFER_MEMORY) {
            VkPhysicalDeviceExternalBufferInfo info{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_BUFFER_INFO, nullptr, 0,
                VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                static_cast<VkExternalMemoryHandleTypeFlagBits>(c.type)};
            VkExternalBufferProperties out{
                VK_STRUCTURE_TYPE_EXTERNAL_BUFFER_PROPERTIES, nullptr, {0x5A, 0x5A, 0x5A}};
            __vk_GetPhysicalDeviceExternalBufferProperties(pd, &info, &out);
            got[0] = out.externalMemoryProperties.externalMemoryFeatures;
            got[1] = out.externalMemoryProperties.exportFromImportedHandleTypes;
            got[2] = out.externalMemoryProperties.compatibleHandleTypes;
        } else {
            // The semaphore query has no field for binary or timeline. A timeline semaphore is
            // told by this chained structure, and a null chain means binary.
            VkSemaphoreTypeCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                               nullptr, VK_SEMAPHORE_TYPE_TIMELINE, 0};
            VkPhysicalDeviceExternalSemaphoreInfo info{
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO,
                c.kind == __VK_EXTERNAL_TIMELINE_SEMAPHORE ? &timeline : nullptr,
                static_cast<VkExternalSemaphoreHandleTypeFlagBits>(c.type)};
            VkExternalSemaphoreProperties out{VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES,
                                              nullptr, 0x5A, 0x5A, 0x5A};
            __vk_GetPhysicalDeviceExternalSemaphoreProperties(pd, &info, &out);
            got[0] = out.externalSemaphoreFeatures;
            got[1] = out.exportFromImportedHandleTypes;
            got[2] = out.compatibleHandleTypes;
        }
        // Memory fds (opaque and dma-buf), Android hardware buffers,
        // semaphore and fence sync files are exported and imported, so their
        // extensions are advertised and answered.
        EXPECT_EQ(got[0], c.features);
        EXPECT_EQ(got[1], c.exportFrom);
        EXPECT_EQ(got[2], c.compatible);
    }
}

TEST_F(Queries, GroupEnumeration) {
    open();
    // With a null array the count is output only, so the 5 must be replaced by the real number and
    // not be treated as a limit.
    uint32_t n = 5;
    ASSERT_EQ(__vk_EnumeratePhysicalDeviceGroups(instance, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 1u);
    VkPhysicalDeviceGroupProperties group{};
    // An array with room for none is different from a null array: one group exists but cannot be
    // returned, so the answer is VK_INCOMPLETE and the count stays 0.
    n = 0;
    EXPECT_EQ(__vk_EnumeratePhysicalDeviceGroups(instance, &n, &group), VK_INCOMPLETE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(group.physicalDeviceCount, 0u) << "nothing written with a count of 0";
    // More room than groups: the count must come down from 3 to the one group written.
    n = 3;
    group.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GROUP_PROPERTIES;
    ASSERT_EQ(__vk_EnumeratePhysicalDeviceGroups(instance, &n, &group), VK_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(group.physicalDeviceCount, 1u);
    // The group must hold the very handle that plain enumeration gave, since callers may mix the
    // two ways of finding a device.
    EXPECT_EQ(group.physicalDevices[0], pd);
    EXPECT_EQ(group.subsetAllocation, VK_FALSE);
}

TEST_F(Queries, DeviceExtensionsAndLayers) {
    open();
    // Advertised only when the driver has every command the extension adds,
    // its effects work and the listed extensions it requires are advertised.
    const struct {
        const char *name;
        bool advertised;
    } pinned[] = {
        {"VK_KHR_16bit_storage", true},
        {"VK_KHR_multiview", true},
        {"VK_EXT_tooling_info", true},             // its one command is built
        {"VK_EXT_device_memory_report", true},     // the device reports to its callback
        {"VK_KHR_timeline_semaphore", true},       // its semaphore commands are built
        {"VK_KHR_get_memory_requirements2", true}, // the sparse query included
        {"VK_KHR_dedicated_allocation", true},     // requires VK_KHR_get_memory_requirements2
        {"VK_KHR_sampler_ycbcr_conversion", true},
        {"VK_EXT_private_data", true},
        {"VK_KHR_spirv_1_4", true}, // core in the 1.3 device; SPIR-V 1.4 modules run
        {"VK_EXT_extended_dynamic_state2", true},
        {"VK_EXT_image_drm_format_modifier", true},
        {"VK_EXT_external_memory_dma_buf", true}, // with VK_KHR_external_memory_fd
        {"VK_ANDROID_native_buffer", true},       // both gralloc-usage queries
        {"VK_ANDROID_external_memory_android_hardware_buffer", true},
    };
    uint32_t n = 0;
    // The layer name has no effect. This count, taken with a name, is compared below with the
    // count from a query without one.
    ASSERT_EQ(__vk_EnumerateDeviceExtensionProperties(pd, "ignored", &n, nullptr), VK_SUCCESS);
    // Five spare entries let the second call show that it lowers the count to the number written.
    // An exact fit could not tell that from a count left alone.
    std::vector<VkExtensionProperties> props(n + 5);
    uint32_t total = static_cast<uint32_t>(props.size());
    ASSERT_EQ(__vk_EnumerateDeviceExtensionProperties(pd, nullptr, &total, props.data()),
              VK_SUCCESS);
    ASSERT_EQ(total, n);
    for (const auto &p : pinned) {
        bool found = false;
        for (uint32_t i = 0; i < n; ++i)
            found |= std::strcmp(props[i].extensionName, p.name) == 0;
        EXPECT_EQ(found, p.advertised) << p.name;
    }
    // The advertised list keeps the table's order and versions.
    uint32_t next = 0;
    for (uint32_t i = 0; i < __VK_DEVICE_EXTENSION_COUNT; ++i) {
        if (!__vki_DeviceExtensionAdvertised(i))
            continue;
        // Stops before the comparison leaves the entries that the driver wrote.
        ASSERT_LT(next, n);
        EXPECT_STREQ(props[next].extensionName, __vkDeviceExtensions[i].extensionName);
        EXPECT_EQ(props[next].specVersion, __vkDeviceExtensions[i].specVersion);
        ++next;
    }
    // Catches the opposite mismatch: returned entries that match no advertised row of the table.
    EXPECT_EQ(next, n);
    EXPECT_STREQ(props[0].extensionName, "VK_KHR_16bit_storage");
    // The names pinned above already number more than three, so a limit of 3 must cut the list
    // short and report it.
    uint32_t few = 3;
    EXPECT_EQ(__vk_EnumerateDeviceExtensionProperties(pd, nullptr, &few, props.data()),
              VK_INCOMPLETE);
    EXPECT_EQ(few, 3u);
    // The device has no layers, so the stale 9 must become 0, with VK_SUCCESS and not an error.
    n = 9;
    EXPECT_EQ(__vk_EnumerateDeviceLayerProperties(pd, &n, nullptr), VK_SUCCESS);
    EXPECT_EQ(n, 0u);
}

TEST_F(Queries, FormatPropertiesAndModifiers) {
    open();
    VkFormatProperties p;
    // Shows that a format without any features gets zeros written in all three words.
    std::memset(&p, 0xAB, sizeof p);
    __vk_GetPhysicalDeviceFormatProperties(pd, static_cast<VkFormat>(190), &p);
    EXPECT_EQ(p.optimalTilingFeatures | p.linearTilingFeatures | p.bufferFeatures, 0u)
        << "internal formats";
    __vk_GetPhysicalDeviceFormatProperties(pd, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &p);
    EXPECT_NE(p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0u);

    // The format's one modifier, listed once VK_EXT_image_drm_format_modifier
    // is advertised; an array takes at most the caller's count.
    VkDrmFormatModifierPropertiesEXT modifier{};
    // Chained behind list2, so one call has to fill both list versions and walk past the first to
    // reach the second.
    VkDrmFormatModifierPropertiesListEXT list{
        VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT, nullptr, 1, &modifier};
    VkDrmFormatModifierProperties2EXT modifier2{};
    VkDrmFormatModifierPropertiesList2EXT list2{
        VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_2_EXT, &list, 1, &modifier2};
    // The sType is left 0 here, because the internal form is expected to fill it in. The pNext
    // must survive the call, or the caller would lose the chain.
    VkFormatProperties2 p2{};
    p2.pNext = &list2;
    __vki_GetFormatProperties2(pd, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &p2, 1);
    EXPECT_EQ(p2.sType, VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2);
    EXPECT_EQ(p2.pNext, &list2);
    EXPECT_EQ(list.drmFormatModifierCount, 1u);
    EXPECT_EQ(modifier.drmFormatModifier, 0u);
    // The two planes of the format: one of luma and one of interleaved chroma.
    EXPECT_EQ(modifier.drmFormatModifierPlaneCount, 2u);
    EXPECT_EQ(list2.drmFormatModifierCount, 1u);
    EXPECT_EQ(modifier2.drmFormatModifierPlaneCount, 2u);
    // The second list has 64-bit feature flags and the first has 32-bit ones, so just the low half
    // can be compared.
    EXPECT_EQ(modifier2.drmFormatModifierTilingFeatures & 0xFFFFFFFFu,
              modifier.drmFormatModifierTilingFeatures);
    list.drmFormatModifierCount = 0; // an array with room for none: none written
    // Cleared so that a write despite the count of 0 would show as a plane count of 2.
    modifier = {};
    __vki_GetFormatProperties2(pd, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &p2, 1);
    EXPECT_EQ(list.drmFormatModifierCount, 0u);
    EXPECT_EQ(modifier.drmFormatModifierPlaneCount, 0u);
    list.drmFormatModifierCount = 1;
    // A null array asks for the count alone. The format here has no modifier, so the 1 set above
    // must become 0.
    list.pDrmFormatModifierProperties = nullptr;
    __vki_GetFormatProperties2(pd, VK_FORMAT_BC1_RGB_UNORM_BLOCK, &p2, 1);
    EXPECT_EQ(list.drmFormatModifierCount, 0u);
    EXPECT_EQ(p2.formatProperties.optimalTilingFeatures, 0u);
    // The extension is advertised: the entry lists what the internal form
    // lists.
    list.drmFormatModifierCount = 7;
    list.pDrmFormatModifierProperties = &modifier;
    // Set again because the query for the unsupported format in between used this list too, and
    // the count is input as well as output.
    list2.drmFormatModifierCount = 1;
    modifier = {};
    __vk_GetPhysicalDeviceFormatProperties2(pd, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, &p2);
    EXPECT_EQ(list.drmFormatModifierCount, 1u);
    EXPECT_EQ(modifier.drmFormatModifierPlaneCount, 2u);
    EXPECT_EQ(list2.drmFormatModifierCount, 1u);
}

// An image with a DRM format modifier: only the format's listed modifier,
// with usages its (linear) features allow, and only while the extension is
// advertised; the one-call form never takes the tiling.
TEST_F(Queries, ImageFormatWithDrmModifier) {
    open();
    // Names modifier 0, the linear layout, which is the one listed for this format.
    VkPhysicalDeviceImageDrmFormatModifierInfoEXT drm{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT,
        nullptr,
        0,
        VK_SHARING_MODE_EXCLUSIVE,
        0,
        nullptr};
    VkPhysicalDeviceImageFormatInfo2 info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2,
                                          &drm,
                                          VK_FORMAT_R5G6B5_UNORM_PACK16,
                                          VK_IMAGE_TYPE_2D,
                                          VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT,
                                          VK_IMAGE_USAGE_SAMPLED_BIT,
                                          0};
    VkImageFormatProperties2 props{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2, nullptr, {}};
    ASSERT_EQ(__vki_GetImageFormatProperties2(pd, &info, &props, 1), VK_SUCCESS);
    EXPECT_EQ(props.imageFormatProperties.maxMipLevels, 1u) << "a linear layout";
    // A marker that cannot be a real answer, so the 1 checked below must have been written by the
    // entry and not left from the internal call.
    props.imageFormatProperties.maxMipLevels = 99;
    EXPECT_EQ(__vk_GetPhysicalDeviceImageFormatProperties2(pd, &info, &props), VK_SUCCESS)
        << "the extension is advertised";
    EXPECT_EQ(props.imageFormatProperties.maxMipLevels, 1u);
    // One way to fail per row; apart from what its label names, a row matches the accepted query
    // above.
    struct Bad {
        const char *what;
        uint64_t modifier;
        VkFormat format;
        VkImageUsageFlags usage;
        // False takes the modifier structure out of the chain, leaving the tiling without a
        // modifier to go with it.
        bool withInfo;
    } bad[] = {
        {"an unlisted modifier", 0x0100000000000001ull, VK_FORMAT_R5G6B5_UNORM_PACK16,
         VK_IMAGE_USAGE_SAMPLED_BIT, true},
        {"a format without a modifier", 0, VK_FORMAT_R8G8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT, true},
        {"a usage the modifier's features lack", 0, VK_FORMAT_R5G6B5_UNORM_PACK16,
         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, true},
        {"no modifier named", 0, VK_FORMAT_R5G6B5_UNORM_PACK16, VK_IMAGE_USAGE_SAMPLED_BIT, false},
    };
    // Each pass sets every field that varies, so nothing carries over from the row before. The
    // marker 99 must become 0, which shows that a refusal clears the limits.
    for (const Bad &b : bad) {
        drm.drmFormatModifier = b.modifier;
        info.pNext = b.withInfo ? &drm : nullptr;
        info.format = b.format;
        info.usage = b.usage;
        props.imageFormatProperties.maxMipLevels = 99;
        EXPECT_EQ(__vki_GetImageFormatProperties2(pd, &info, &props, 1),
                  VK_ERROR_FORMAT_NOT_SUPPORTED)
            << b.what;
        EXPECT_EQ(props.imageFormatProperties.maxMipLevels, 0u) << b.what;
    }
    VkImageFormatProperties p{};
    // The same format and usage as the accepted query, so the refusal here comes from the tiling
    // itself.
    EXPECT_EQ(imageFormat(VK_FORMAT_R5G6B5_UNORM_PACK16, VK_IMAGE_TYPE_2D,
                          VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT, VK_IMAGE_USAGE_SAMPLED_BIT, 0,
                          &p),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
}

// No sparse images: the count is 0 whether or not an array is given.
TEST_F(Queries, SparseImageFormatsCountZero) {
    open();
    uint32_t n = 5;
    VkSparseImageFormatProperties props[2];
    __vk_GetPhysicalDeviceSparseImageFormatProperties(
        pd, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_SAMPLE_COUNT_1_BIT,
        VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_TILING_OPTIMAL, &n, props);
    EXPECT_EQ(n, 0u);
    // Set back to a nonzero count, since the call before left 0 and the check would otherwise
    // prove nothing.
    n = 5;
    VkPhysicalDeviceSparseImageFormatInfo2 info{};
    info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SPARSE_IMAGE_FORMAT_INFO_2;
    VkSparseImageFormatProperties2 props2[2] = {};
    __vk_GetPhysicalDeviceSparseImageFormatProperties2(pd, &info, &n, props2);
    EXPECT_EQ(n, 0u);
    n = 5;
    __vk_GetPhysicalDeviceSparseImageFormatProperties2(pd, &info, &n, nullptr);
    EXPECT_EQ(n, 0u);
}

// Features that formats must back are reported only where the format
// records do: min/max filtering (no format of the chip table filters
// min/max), ASTC LDR on the row whose ASTC formats cannot be filtered.
TEST_F(Queries, FeaturesFollowTheFormats) {
    // Row 5 has ASTC formats without linear filtering and row 13 filters them, so the ASTC feature
    // must come out differently on the two.
    for (int row : {5, 13}) {
        SCOPED_TRACE(row);
        open(row);
        VkPhysicalDeviceVulkan12Features f12{};
        f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f12, {}};
        __vk_GetPhysicalDeviceFeatures2(pd, &f);
        // Starting values for the folds below: "any format" begins false and is ORed, "all
        // formats" begins true and is ANDed.
        bool minmaxFormat = false, astcFiltered = true, etc2Filtered = true;
        // Ends at the last ASTC format of the core range, so the ASTC test below needs a lower
        // bound only. The ETC2 and EAC formats lie before ASTC and need both bounds.
        for (uint32_t format = 0; format <= VK_FORMAT_ASTC_12x12_SRGB_BLOCK; ++format) {
            VkFormatProperties p{};
            __vk_GetPhysicalDeviceFormatProperties(pd, static_cast<VkFormat>(format), &p);
            minmaxFormat |=
                (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_MINMAX_BIT) != 0;
            const bool filtered =
                (p.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0;
            if (format >= VK_FORMAT_ASTC_4x4_UNORM_BLOCK)
                astcFiltered &= filtered;
            if (format >= VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK &&
                format <= VK_FORMAT_EAC_R11G11_SNORM_BLOCK)
                etc2Filtered &= filtered;
        }
        EXPECT_FALSE(minmaxFormat);
        EXPECT_EQ(f12.samplerFilterMinmax, VK_FALSE);
        VkPhysicalDeviceVulkan12Properties p12{};
        p12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
        VkPhysicalDeviceProperties2 p{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &p12, {}};
        __vk_GetPhysicalDeviceProperties2(pd, &p);
        EXPECT_EQ(p12.filterMinmaxSingleComponentFormats, VK_FALSE);
        // Checked in one direction: a reported feature requires that all its formats filter. A
        // chip may filter them without reporting it and still pass this part.
        if (f.features.textureCompressionASTC_LDR) {
            EXPECT_TRUE(astcFiltered);
        }
        if (f.features.textureCompressionETC2) {
            EXPECT_TRUE(etc2Filtered);
        }
        EXPECT_EQ(f.features.textureCompressionASTC_LDR, row == 13 ? VK_TRUE : VK_FALSE)
            << "row 5 samples ASTC without filtering";
        // The next open() overwrites the handle, so this row's instance has to go first. Setting
        // it to null keeps TearDown from destroying the last one again.
        __vk_DestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
}

TEST_F(Queries, UnknownStructuresInChainsAreSkipped) {
    open();
    VkPhysicalDeviceMultiviewFeatures multiview{};
    multiview.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES;
    // Placed ahead of the multiview structure, so the driver has to step over a type it does not
    // handle in order to fill the one behind it. Stopping at the first unknown type would leave
    // multiview unfilled.
    VkPhysicalDeviceMeshShaderFeaturesNV unknown{};
    unknown.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_NV;
    unknown.pNext = &multiview;
    // An arbitrary marker; it must still be 77 afterwards, as skipping means not writing to the
    // structure.
    unknown.taskShader = 77;
    VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &unknown, {}};
    __vk_GetPhysicalDeviceFeatures2(pd, &f);
    EXPECT_EQ(unknown.taskShader, 77u);
    EXPECT_EQ(unknown.pNext, &multiview);
    // Compared with the value the driver stores for this device, so the case holds whether or not
    // multiview is supported.
    EXPECT_EQ(multiview.multiview, physical()->multiviewFeatures.multiview);
    EXPECT_EQ(multiview.pNext, nullptr);
}

TEST(FormatInfo, LookupsAndTellingRows) {
    // Codes outside the tables, between and beyond their ranges, all resolve to entry 0. Pointers
    // are compared, so it must be that very entry, and callers never get null for these codes.
    for (uint32_t f : {202u, 999u, 1000156034u, 1000157000u, 0xFFFFFFFFu})
        EXPECT_EQ(__vk_GetVkFormatInfo(static_cast<VkFormat>(f)), &__vkCoreFormatInfo[0]) << f;
    // The storage column is 0 where images are unsupported, as for 23 and 131, the three-byte and
    // BC1 formats refused earlier. Otherwise it holds a format code, which may differ from the
    // asked one: 37 gives 44, the same channels in BGRA order. Bits count a whole block, so 184
    // has 128 bits for 12x12 texels.
    const struct {
        uint32_t format, cls, compressed, bw, bh, bits, storage;
    } rows[] = {
        {0, 9, 0, 1, 1, 0, 0},
        {37, 0, 0, 1, 1, 32, 44},
        {43, 8, 0, 1, 1, 32, 50},
        {23, 0, 0, 1, 1, 24, 0},
        {91, 0, 0, 1, 1, 64, 0},
        {107, 6, 0, 1, 1, 128, 187},
        {109, 5, 0, 1, 1, 128, 185},
        {125, 0, 0, 1, 1, 32, 197},
        {129, 0, 0, 1, 1, 32, 196},
        {131, 0, 1, 4, 4, 64, 0},
        {184, 8, 1, 12, 12, 128, 184},
        {1000156000, 0, 1, 2, 1, 32, 1000156000},
        {1000156003, 0, 0, 1, 1, 16, 1000156003},
        {186, 7, 0, 1, 1, 128, 186},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.format);
        const __vkFormatInfo *i = __vk_GetVkFormatInfo(static_cast<VkFormat>(r.format));
        EXPECT_EQ(i->words[__VK_FI_CLASS], r.cls);
        EXPECT_EQ(i->words[__VK_FI_COMPRESSED], r.compressed);
        EXPECT_EQ(i->words[__VK_FI_BLOCK_WIDTH], r.bw);
        EXPECT_EQ(i->words[__VK_FI_BLOCK_HEIGHT], r.bh);
        EXPECT_EQ(i->words[__VK_FI_BITS], r.bits);
        EXPECT_EQ(i->words[__VK_FI_STORAGE], r.storage);
    }
    // Format 187 is the storage of row 107, and its images are made of two parts.
    EXPECT_EQ(__vk_GetVkFormatInfo(static_cast<VkFormat>(187))->words[__VK_FI_PARTS], 2u);
    // Every format whose images are not supported says so in every word.
    for (uint32_t f = 0; f < __VK_CORE_FORMAT_COUNT; ++f) {
        const __vkFormatInfo *i = &__vkCoreFormatInfo[f];
        // The OR of the two words is 0 only if both are, so one comparison covers optimal and
        // linear tiling.
        if (i->words[__VK_FI_STORAGE] == 0) {
            EXPECT_EQ(i->words[__VK_FI_OPTIMAL] | i->words[__VK_FI_LINEAR], 0u) << f;
        }
        // The wider word may have bit 31 set where the narrower one must not; the other 31 bits
        // agree for each core format.
        EXPECT_EQ(i->words[__VK_FI_OPTIMAL], i->words[__VK_FI_OPTIMAL2] & 0x7FFFFFFFu) << f;
    }
}

TEST(FormatInfo, PlanesAndPlaneIndex) {
    // The f columns are the format of each plane, 0 where there is none: 9 is one 8-bit channel
    // and 16 is two. So 1000156003 has a luma plane (9) and a paired chroma plane (16), with
    // chroma halved in both directions (2, 2).
    const struct {
        uint32_t format, planes, sx, sy, f0, f1, f2, multi;
    } rows[] = {
        {1000156000, 1, 2, 1, 16, 0, 0, 1}, {1000156002, 3, 2, 2, 9, 9, 9, 1},
        {1000156003, 2, 2, 2, 9, 16, 0, 1}, {1000156005, 2, 2, 1, 9, 16, 0, 1},
        {1000156006, 3, 1, 1, 9, 9, 9, 1},  {1000156020, 1, 1, 1, 0, 0, 0, 1},
        {37, 1, 1, 1, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.format);
        const __vkYCbCrInfo y = __vk_GetYCbCrFormatInfo(static_cast<VkFormat>(r.format));
        // The flag is 1 even for rows with a single plane, such as 1000156000, so it does not
        // replace a look at the plane count.
        EXPECT_EQ(y.multiPlanar, r.multi);
        EXPECT_EQ(y.planeCount, r.planes);
        EXPECT_EQ(y.subsampleX, r.sx);
        EXPECT_EQ(y.subsampleY, r.sy);
        EXPECT_EQ(y.bitDepth, 8u);
        EXPECT_EQ(y.planeFormats[0], r.f0);
        EXPECT_EQ(y.planeFormats[1], r.f1);
        EXPECT_EQ(y.planeFormats[2], r.f2);
    }
    // With several plane bits set the lowest plane wins, whatever order they are written in:
    // planes 2 and 1 give 1. An aspect without a plane bit gives -1, which must not be used as an
    // index.
    EXPECT_EQ(__vk_GetPlaneIndex(VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT), 0);
    EXPECT_EQ(__vk_GetPlaneIndex(VK_IMAGE_ASPECT_PLANE_2_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT), 1);
    EXPECT_EQ(__vk_GetPlaneIndex(VK_IMAGE_ASPECT_PLANE_2_BIT), 2);
    EXPECT_EQ(__vk_GetPlaneIndex(VK_IMAGE_ASPECT_COLOR_BIT), -1);
}

} // namespace
