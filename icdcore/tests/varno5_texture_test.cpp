/* Texture and storage-image descriptors: the blocks of real views on the
 * stand-in GPU against words worked out from the image's own level layout
 * and the register layouts, the small rules against hand-worked values,
 * and the format tables against Vulkan's mandatory format support
 * (mandatory-formats.csv). */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_hw.h"
#include "hw_stream.h"
#include "vocabulary_loads.h"
#include "kal_shader_core.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_patch_table.h"
#include "varno5_texture.h"
#include "varno5_tex_older.h"
#include "varno5_resolve.h"
#include "varno5_blit_kernel.h"
#include "varno5_blt_buffer.h"
#include "vk_buffer.h"
#include "vk_cmd_transfer.h"
#include "vk_command_buffer.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_mem_test_util.h"
#include "vk_memory.h"
#include "vk_view.h"

namespace {

// Builds images, buffers and views through the driver's own entry points, converts them into
// texture or storage descriptors, and reads the resulting words back through the descriptor
// memory's CPU pointer. The fixture owns the Vulkan objects and sets the feature bits that choose
// a descriptor layout; a derived fixture turns the generation bit off again, and its tests look at
// register values and command-stream loads instead of memory blocks. A descriptor record must be
// freed before the next conversion into the same array, because the conversion overwrites the
// handle. Tests of rules and format tables need no device and run the functions over hand-worked
// cases or over the whole format range.
constexpr uint32_t kOne = 0x3F800000u;

/* VkFormat numbers and block sizes from the registry (vk.xml). */
struct Registry {
    // Filled from the enum lines that carry a plain value attribute. Aliases and extension formats
    // numbered by an offset have no such attribute, so they are absent here and a lookup must
    // check with count() or at().
    std::map<std::string, uint32_t> value;
    // Keyed by format number rather than by name, since the format tables under test are indexed
    // by number.
    std::map<uint32_t, uint32_t> blockBytes;
    // Scans the registry line by line instead of parsing XML, so an element is understood when its
    // attributes stand on one line. If the file cannot be opened, the first getline fails and both
    // maps stay empty; a test that depends on them has to check for that first.
    Registry() {
        std::ifstream xml(ICDCORE_VK_XML);
        std::string line;
        // Returns the text between the quotes after key=", or an empty string when the key is not
        // in the line. For a line with value="37" and the key "value", k is value=" and the result
        // is 37.
        auto attr = [](const std::string &l, const char *key) {
            const std::string k = std::string(key) + "=\"";
            const size_t at = l.find(k);
            if (at == std::string::npos)
                return std::string();
            // The value begins just past the opening quote, and the search for the closing quote
            // starts there too, so the quote that belongs to k is not taken for the end.
            const size_t start = at + k.size();
            return l.substr(start, l.find('"', start) - start);
        };
        // Block sizes are first kept by name, because the format elements and the enum elements
        // are separate parts of the registry and a name may have no number yet when its size is
        // read. The two are joined after the whole file has been read.
        std::map<std::string, uint32_t> sizes;
        while (std::getline(xml, line)) {
            const std::string name = attr(line, "name");
            // With a start position of 0, rfind can match at the front of the string and nowhere
            // else, so this is a prefix test. Lines without a name attribute give an empty string
            // and are skipped here as well.
            if (name.rfind("VK_FORMAT_", 0) != 0)
                continue;
            // The space after enum keeps the enclosing enums elements out. The value is tested for
            // being empty before stoul sees it, since stoul throws on an empty string.
            if (line.find("<enum ") != std::string::npos && !attr(line, "value").empty())
                value[name] = static_cast<uint32_t>(std::stoul(attr(line, "value")));
            else if (line.find("<format ") != std::string::npos)
                sizes[name] = static_cast<uint32_t>(std::stoul(attr(line, "blockSize")));
        }
        // The count() test comes before the subscript because operator[] would insert a missing
        // name with number 0, and the block size would then be filed under format 0.
        for (const auto &e : sizes)
            if (value.count(e.first) != 0)
                blockBytes[value[e.first]] = e.second;
    }
};

// Reads one 32-bit word of a descriptor. Blocks are 256 bytes apart and words 4 bytes, so block 2,
// index 3 is at byte 2 x 256 + 12 = 524. There is no range check: the caller must keep the block
// below allocatedSize / 256, which is 6 for a descriptor with border variants and 1 for one
// without. The memcpy avoids reading through a pointer of the wrong type.
uint32_t wordAt(const __vkDeviceMemory *m, uint32_t block, uint32_t index) {
    uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char *>(m->cpuPointer) + block * 256u + index * 4u,
                4);
    return v;
}
/* The layout word's four swizzle fields: the source of each component. */
uint32_t layoutSwizzle(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // Sources 0 to 3 select red, green, blue and alpha. So (0, 1, 2, 3) is the identity, and (2,
    // 1, 0, 3) exchanges red and blue, as a texture stored in BGRA order needs.
    return hw_txd_layout_swizzle_r(r) | hw_txd_layout_swizzle_g(g) | hw_txd_layout_swizzle_b(b) |
           hw_txd_layout_swizzle_a(a);
}
// Isolates the four swizzle fields, so that a test can compare them alone while the format code,
// valid bit and other fields of the same word differ from case to case.
constexpr uint32_t kLayoutSwizzles = HW_TXD_LAYOUT_SWIZZLE_R__MASK | HW_TXD_LAYOUT_SWIZZLE_G__MASK |
                                     HW_TXD_LAYOUT_SWIZZLE_B__MASK | HW_TXD_LAYOUT_SWIZZLE_A__MASK;
/* The bit between the R and G swizzle fields, in no field. */
constexpr uint32_t kLayoutSwizzleGap =
    (HW_TXD_LAYOUT_SWIZZLE_G__MASK >> 1) & ~HW_TXD_LAYOUT_SWIZZLE_G__MASK;
/* A packed border colour word of four 8-bit channels. */
uint32_t packedBorder(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // One byte per channel: (0, 0, 0, 0xFF) is opaque black and 0xFF four times is opaque white.
    // The same colour is also stored unpacked, one word per channel, and the tests check both
    // forms.
    return hw_txd_border_r(r) | hw_txd_border_g(g) | hw_txd_border_b(b) | hw_txd_border_a(a);
}
/* Border channel word k (B, G, R, A). */
constexpr uint32_t borderChannel(uint32_t k) {
    // The order is not RGBA: k = 0 is blue, 1 green, 2 red and 3 alpha. A test that looks at red
    // therefore asks for channel 2.
    return HW_TXD_BORDER_CHANNELS_INDEX + k;
}

// The handle in the record is the driver's memory object itself, so the cast gives access to its
// size and CPU pointer. The result is valid until the record is freed, and a conversion into the
// same record needs a new call.
const __vkDeviceMemory *memOf(const HwTxDesc &d) {
    return reinterpret_cast<const __vkDeviceMemory *>(d.memory);
}

// Owner of the Vulkan objects the tests create. The helper methods record each handle in the
// matching vector and TearDown destroys them, so a test that stops at a failed assertion still
// gives its objects back. Descriptors and YCbCr conversions are not recorded: the test that makes
// them has to free them itself.
class TextureDesc : public icdtest::MemoryDeviceTest {
  protected:
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    std::vector<VkBuffer> buffers;
    std::vector<VkBufferView> bufferViews;
    std::vector<VkDeviceMemory> memories;

    // The base runs first because it provides the device and the feature row changed here. The
    // feature bits are then fixed before the chip table is bound, so that the binding sees the
    // finished row.
    void SetUp() override {
        icdtest::MemoryDeviceTest::SetUp();
        /* A varno5 chip with the classic layout and border variants. */
        icdtest::hwSetFeature(&row, HW_FEATURE_VARNO5, true);
        // With this bit off, a descriptor of an image view holds six 256-byte blocks, one per
        // border colour. With it on, a single block is built, which is how the ASTC test gets 256
        // bytes instead of 1536.
        icdtest::hwSetFeature(&row, HW_FEATURE_BORDER_COLOR_TABLE, false);
        // With this bit off, a storage descriptor keeps the view's own format; with it on, it uses
        // the format the image is stored as. The storage-image test switches it to see both.
        icdtest::hwSetFeature(&row, HW_FEATURE_TARGET_FORMAT_2B, false);
        // Selects the classic layout in the helper table. Most tests name the converter they want,
        // so they can build both layouts on this one row.
        icdtest::hwSetFeature(&row, HW_FEATURE_TEXTURE_DESC_EXT, false);
        icdtest::hwSetFeature(&row, HW_FEATURE_DEVICE_SWITCH_A, false);
        /* Views are built through the device's chip table. */
        __vki_BindChipTable(dev());
    }
    // Objects go before what they refer to: views before their images and buffers, and these
    // before the memory they are bound to. The base teardown comes last because every destroy call
    // here still uses its device.
    void TearDown() override {
        for (VkBufferView v : bufferViews)
            __vk_DestroyBufferView(device, v, nullptr);
        for (VkImageView v : views)
            __vk_DestroyImageView(device, v, nullptr);
        for (VkImage i : images)
            __vk_DestroyImage(device, i, nullptr);
        for (VkBuffer b : buffers)
            __vk_DestroyBuffer(device, b, nullptr);
        for (VkDeviceMemory m : memories)
            __vk_FreeMemory(device, m, nullptr);
        icdtest::MemoryDeviceTest::TearDown();
    }

    /* A 2D G8B8G8R8_422 view of img through a new conversion made from ci
     * (returned in conv, for the caller to destroy); null on failure. */
    __vkImageView *ycbcrView(__vkImage *img, const VkSamplerYcbcrConversionCreateInfo &ci,
                             VkSamplerYcbcrConversion *conv) {
        // EXPECT is used in these helpers rather than ASSERT, because ASSERT returns without a
        // value and so cannot stand in a function that returns one. A failure is recorded, and the
        // null result tells the test to stop.
        EXPECT_EQ(__vk_CreateSamplerYcbcrConversion(device, &ci, nullptr, conv), VK_SUCCESS);
        // This check relies on the caller having set *conv to VK_NULL_HANDLE before the call;
        // otherwise a failed creation could leave an old value that looks like a handle.
        if (*conv == VK_NULL_HANDLE)
            return nullptr;
        VkSamplerYcbcrConversionInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
        info.conversion = *conv;
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        // A view takes its conversion through the pNext chain. The structure lives on this stack
        // frame, which is enough because it has to be valid only for the duration of the create
        // call.
        vci.pNext = &info;
        vci.image = reinterpret_cast<VkImage>(img);
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        // Fixed, whatever format the conversion names. The plane-word test depends on this: it
        // changes the conversion's format alone and thereby shows that the plane word comes from
        // the conversion and not from the view.
        vci.format = VK_FORMAT_G8B8G8R8_422_UNORM;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView vh = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &vci, nullptr, &vh), VK_SUCCESS);
        if (vh == VK_NULL_HANDLE)
            return nullptr;
        views.push_back(vh);
        return reinterpret_cast<__vkImageView *>(vh);
    }

    // Allocates and records the memory but does not bind it; the callers bind, each with its own
    // offset. The zeroed structure leaves the memory type index at 0. A failed allocation is
    // reported and the handle returned as it is, so the bind that follows will report it too.
    VkDeviceMemory bindMemory(VkDeviceSize size) {
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = size;
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_AllocateMemory(device, &ai, nullptr, &m), VK_SUCCESS);
        memories.push_back(m);
        return m;
    }

    // Makes an optimally tiled, single-sample 2D image, bound to memory and ready for a view. The
    // driver chooses the actual tiling mode, so expected words are derived from the image's
    // tilingMode and are not assumed. Returns null when the creation fails, which callers check
    // before they use the level records.
    __vkImage *image(VkFormat format, uint32_t w, uint32_t h, uint32_t levels = 1,
                     uint32_t layers = 1, VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT,
                     VkImageCreateFlags flags = 0) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.flags = flags;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {w, h, 1};
        ci.mipLevels = levels;
        ci.arrayLayers = layers;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = usage;
        VkImage img = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImage(device, &ci, nullptr, &img), VK_SUCCESS);
        if (img == VK_NULL_HANDLE)
            return nullptr;
        images.push_back(img);
        // The handle is the driver's image object, so the tests can read the level layout it
        // computed, such as pitches, slice sizes and offsets. The expected words are built from
        // these numbers instead of being fixed for one alignment rule.
        __vkImage *p = reinterpret_cast<__vkImage *>(img);
        /* Leave a gap before the image so that the bind offset shows. */
        VkDeviceMemory m = bindMemory(p->memorySize + 4096);
        // The memory is 4096 bytes larger than the image, so the image still fits behind the gap.
        // imageBase() adds the same offset, and a converter that used the start of the memory
        // would be off by 4096 in the address words.
        EXPECT_EQ(__vk_BindImageMemory(device, img, m, 4096), VK_SUCCESS);
        return p;
    }

    // By default the view covers level 0 and layer 0 of the colour aspect. The zeroed component
    // mapping means identity for the four components, as VK_COMPONENT_SWIZZLE_IDENTITY is 0.
    __vkImageView *view(const __vkImage *img, VkFormat format, VkImageViewType type,
                        VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
                        VkComponentMapping components = {}) {
        VkImageViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        ci.image = reinterpret_cast<VkImage>(const_cast<__vkImage *>(img));
        ci.viewType = type;
        ci.format = format;
        ci.components = components;
        ci.subresourceRange = range;
        VkImageView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateImageView(device, &ci, nullptr, &v), VK_SUCCESS);
        views.push_back(v);
        return reinterpret_cast<__vkImageView *>(v);
    }

    // Creates a buffer with both texel-buffer usages, binds it and makes one view of it. The view
    // starts at gpuAddress + 1024 + offset, so an address word that misses the bind offset or the
    // view offset is caught. The range may be VK_WHOLE_SIZE, which then covers what is left behind
    // the offset.
    __vkBufferView *bufferView(VkFormat format, VkDeviceSize size, VkDeviceSize offset,
                               VkDeviceSize range) {
        VkBufferCreateInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bi.size = size;
        bi.usage =
            VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateBuffer(device, &bi, nullptr, &b), VK_SUCCESS);
        buffers.push_back(b);
        // The memory is sized from the requirements and not from the size asked for, because an
        // implementation may need more than the buffer's own size.
        VkMemoryRequirements req{};
        __vk_GetBufferMemoryRequirements(device, b, &req);
        VkDeviceMemory m = bindMemory(req.size + 1024);
        EXPECT_EQ(__vk_BindBufferMemory(device, b, m, 1024), VK_SUCCESS);
        VkBufferViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        ci.buffer = b;
        ci.format = format;
        ci.offset = offset;
        ci.range = range;
        VkBufferView v = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateBufferView(device, &ci, nullptr, &v), VK_SUCCESS);
        bufferViews.push_back(v);
        return reinterpret_cast<__vkBufferView *>(v);
    }

    // The low 32 bits of the address of the image's first byte. Address words are 32 bits wide, so
    // the tests compare against this shortened value and do their offset sums in 32 bits.
    uint32_t imageBase(const __vkImage *img) const {
        return static_cast<uint32_t>(img->memory->gpuAddress + img->bindOffset);
    }
    /* The tiling bits of the image format word of an image's tiling. */
    static uint32_t imageTilingBits(const __vkImage *img) {
        // Linear and any other tiling mode give 0, which means that neither tiling bit is set in
        // the format word.
        return img->tilingMode == __VK_TILING_TILED      ? HW_IMAGE_FORMAT_TILED
               : img->tilingMode == __VK_TILING_TILED_64 ? HW_IMAGE_FORMAT_SUPER_TILED
                                                         : 0u;
    }
};

/* Words 0-38 of the classic block, and the Ext block, of an RGBA8 2D view.
 * The chip row decides whether RGBA8 is stored as itself (classic code 9)
 * or as BGRA8 (classic code 7); both sample with the identity swizzle. */
TEST_F(TextureDesc, Rgba8ViewBlocks) {
    __vkImage *img = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 32);
    ASSERT_NE(img, nullptr);
    __vkImageView *v = view(img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    const __vkImageLevel &lv = img->levels[0];
    // Read from the view, since the chip row decides it. Fixing one answer would make the test
    // fail on a row that makes the other choice, although both are right.
    const uint32_t resident = v->storageFormatInfo->words[__VK_FI_STORAGE];
    ASSERT_TRUE(resident == VK_FORMAT_R8G8B8A8_UNORM || resident == VK_FORMAT_B8G8R8A8_UNORM);
    const uint32_t classicCode = resident == VK_FORMAT_R8G8B8A8_UNORM ? 9u : 7u;

    // Starts as zeros so that the comparison also covers the words not filled in below: a stray
    // value in one of them fails the test. The 39 entries are words 0 to 38.
    std::vector<uint32_t> expected(39, 0);
    expected[0] = imageBase(img);
    expected[HW_TXD_CONTROL_INDEX] =
        hw_txd_control_type(2) | hw_txd_control_format(classicCode) |
        hw_txd_control_tiling(img->tilingMode == __VK_TILING_LINEAR ? HW_TXD_CONTROL_TILING_LINEAR
                                                                    : 0u);
    // Taken from the level's size in samples. For this single-sample image that is the texel size,
    // but for a multisampled image the two may differ, and the descriptor takes the samples.
    expected[HW_TXD_SIZE_INDEX] =
        hw_txd_size_width(lv.sampleWidth) | hw_txd_size_height(lv.sampleHeight);
    expected[HW_TXD_STRIDE_INDEX] = hw_txd_stride_pitch(static_cast<uint32_t>(lv.rowPitch));
    expected[HW_TXD_LAYOUT_INDEX] = layoutSwizzle(0, 1, 2, 3) | hw_txd_layout_valid(1) |
                                    hw_txd_layout_sub_mode(img->tilingSubMode);
    /* log2 64 and log2 32 in 8.8 fixed point */
    expected[HW_TXD_LOG2_SIZE_INDEX] =
        hw_txd_log2_size_log2_width(6u << 8) | hw_txd_log2_size_log2_height(5u << 8);
    expected[HW_TXD_SLICE_INDEX] = static_cast<uint32_t>(lv.sliceSize);
    expected[HW_TXD_LAYERS_INDEX] = hw_txd_layers_count(1);

    // A conversion takes two records because a format may need two parts. For a one-part format
    // such as this one, the second record must come back with a null memory handle, which is
    // checked further down.
    HwTxDesc d[2] = {};
    ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_SUCCESS);
    const __vkDeviceMemory *m = memOf(d[0]);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->allocatedSize, 1536u) << "six border variants";
    for (uint32_t i = 0; i < 39; ++i)
        EXPECT_EQ(wordAt(m, 0, i), expected[i]) << "word " << i;
    // The blocks differ only in their border colour, and the border words lie past word 31. The
    // first 32 words must therefore repeat block 0 exactly, or a sampler with another border
    // colour would see a different texture.
    for (uint32_t k = 1; k < 6; ++k)
        for (uint32_t i = 0; i < 32; ++i)
            EXPECT_EQ(wordAt(m, k, i), expected[i]) << "variant " << k << " word " << i;
    /* Border words: float opaque black, float opaque white, int black/white. */
    EXPECT_EQ(wordAt(m, 2, HW_TXD_BORDER_INDEX), packedBorder(0, 0, 0, 0xFF));
    // The block number is the value of VkBorderColor: 2 and 3 are float and integer opaque black,
    // 4 and 5 float and integer opaque white. Opaque black has 1.0 in alpha, channel 3, and 0 in
    // red, channel 2.
    EXPECT_EQ(wordAt(m, 2, borderChannel(3)), kOne);
    EXPECT_EQ(wordAt(m, 2, borderChannel(2)), 0u);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(wordAt(m, 4, borderChannel(k)), kOne);
    EXPECT_EQ(wordAt(m, 4, HW_TXD_BORDER_INDEX), packedBorder(0xFF, 0xFF, 0xFF, 0xFF));
    EXPECT_EQ(wordAt(m, 3, HW_TXD_BORDER_INDEX), packedBorder(0, 0, 0, 0xFF));
    EXPECT_EQ(wordAt(m, 5, HW_TXD_BORDER_INDEX), packedBorder(0xFF, 0xFF, 0xFF, 0xFF));
    // The two forms of the border differ for integer white on this normalized format: the packed
    // word has 0xFF in each byte, while the alpha channel word is 0. The border notes checked next
    // mark the integer colours for such a format.
    EXPECT_EQ(wordAt(m, 5, borderChannel(3)), 0u);
    /* A normalised format raises both integer-border notes. */
    EXPECT_EQ(d[0].borderNotes, VARNO5_BORDER_NOTE_INT_BLACK | VARNO5_BORDER_NOTE_INT_WHITE);
    EXPECT_EQ(d[0].linearLevelWa, 1u);
    EXPECT_EQ(d[0].srgb, 0u);
    EXPECT_EQ(d[0].width, 64u);
    EXPECT_EQ(d[0].height, 32u);
    // The slice size in texels of 4 bytes, not the width of one row: a slice of 8192 bytes would
    // give 2048.
    EXPECT_EQ(d[0].rowLength, static_cast<uint32_t>(lv.sliceSize / 4));
    EXPECT_EQ(d[0].isBuffer, 0u);
    EXPECT_EQ(d[1].memory, VK_NULL_HANDLE);
    // Freed before the next conversion, which writes a new handle into the same record. The count
    // of 1 is enough because part 1 has no memory.
    varno5_helper_freeHwTxDesc(dev(), d, 1);

    /* The Ext layout: one 256-byte block. */
    ASSERT_EQ(varno5_helper_convertHwTxDescExt(dev(), v, nullptr, d), VK_SUCCESS);
    // Fetched again, because the memory object of the classic descriptor is gone after the free.
    m = memOf(d[0]);
    EXPECT_EQ(m->allocatedSize, 256u);
    EXPECT_EQ(wordAt(m, 0, 0), imageBase(img));
    /* RGBA8 has no new format code: its classic code (9) is in the format
     * word, or the texture unit would get no format at all. */
    EXPECT_EQ(wordAt(m, 0, HW_TXD_EXT_CONTROL_INDEX),
              hw_txd_ext_control_type(2) |
                  hw_txd_ext_control_tiling(img->tilingMode == __VK_TILING_LINEAR
                                                ? HW_TXD_EXT_CONTROL_TILING_LINEAR
                                                : 0u) |
                  hw_txd_ext_control_valid(1) | hw_txd_ext_control_sub_mode(img->tilingSubMode));
    EXPECT_EQ(wordAt(m, 0, HW_TXD_EXT_FORMAT_INDEX),
              hw_txd_ext_format_classic(9) | hw_txd_ext_format_swizzle_r(0) |
                  hw_txd_ext_format_swizzle_g(1) | hw_txd_ext_format_swizzle_b(2) |
                  hw_txd_ext_format_swizzle_a(3));
    // The sample field is a mode and not a plain count: 1 stands for a single-sample image here,
    // and the four-sample image of a later test has 3.
    EXPECT_EQ(wordAt(m, 0, HW_TXD_EXT_SIZE_INDEX),
              hw_txd_ext_size_width(lv.sampleWidth) | hw_txd_ext_size_samples(1));
    EXPECT_EQ(wordAt(m, 0, HW_TXD_EXT_EXTENT_INDEX),
              hw_txd_ext_extent_height(lv.sampleHeight) | hw_txd_ext_extent_layers(1));
    EXPECT_EQ(wordAt(m, 0, 20), static_cast<uint32_t>(lv.rowPitch));
    EXPECT_EQ(wordAt(m, 0, 21), static_cast<uint32_t>(lv.sliceSize));
    // The view has one level, so its pitch and slice size fill one pair of words at 20 and 21. The
    // rest of the block must be zero, for memory that was left unfilled would show up here.
    for (uint32_t i = 22; i < 64; ++i)
        EXPECT_EQ(wordAt(m, 0, i), 0u) << "word " << i;
    EXPECT_EQ(d[0].borderNotes, 0u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
}

/* A 128-bit view is two parts: two records, two memories of 1536 bytes,
 * part 1 one level-part further on, and the identity swizzle whatever the
 * view asks. */
TEST_F(TextureDesc, TwoPartFormat) {
    __vkImage *img = image(VK_FORMAT_R32G32B32A32_SFLOAT, 16, 16);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->formatInfo.words[__VK_FI_PARTS], 2u);
    // Differs from the identity in each of the four components: red takes blue, green takes one,
    // blue takes red and alpha takes zero. If any part of the request reached the descriptor, the
    // identity check below would fail.
    const VkComponentMapping swapped{VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_ONE,
                                     VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ZERO};
    __vkImageView *v = view(img, VK_FORMAT_R32G32B32A32_SFLOAT, VK_IMAGE_VIEW_TYPE_2D,
                            {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}, swapped);
    HwTxDesc d[2] = {};
    ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_SUCCESS);
    ASSERT_NE(d[0].memory, VK_NULL_HANDLE);
    ASSERT_NE(d[1].memory, VK_NULL_HANDLE);
    EXPECT_NE(d[0].memory, d[1].memory);
    // Part 0 holds red and green, part 1 blue and alpha. The parts lie one after the other in
    // memory, so the address of part 1 is the image base plus one layerSize, while part 0 is at
    // the base itself.
    for (int p = 0; p < 2; ++p) {
        const __vkDeviceMemory *m = memOf(d[p]);
        EXPECT_EQ(m->allocatedSize, 1536u);
        EXPECT_EQ(wordAt(m, 0, 0),
                  imageBase(img) + p * static_cast<uint32_t>(img->levels[0].layerSize))
            << "part " << p;
        const uint32_t layout = wordAt(m, 0, HW_TXD_LAYOUT_INDEX);
        EXPECT_EQ(layout & kLayoutSwizzles, layoutSwizzle(0, 1, 2, 3)) << "identity swizzle";
        EXPECT_EQ(layout & kLayoutSwizzleGap, 0u);
        // Each part is read as a two-channel 64-bit format of its own, so both records carry the
        // same format code.
        EXPECT_EQ(hw_txd_layout_format_get(layout), 0x0Bu) << "new format code of the 64-bit half";
        /* Float opaque black: G is 1.0 on the second part only. */
        EXPECT_EQ(wordAt(m, 2, borderChannel(1)), p == 1 ? kOne : 0u);
    }
    // Both parts own memory here, so the count is 2; with a count of 1 the second block would be
    // left allocated.
    varno5_helper_freeHwTxDesc(dev(), d, 2);
}

TEST_F(TextureDesc, AstcSrgbBytes) {
    /* Each byte of the ASTC words: SRGB << 4 | the 12x12 block-size index
     * 13. */
    const uint32_t kAstc12x12Srgb = 0x1D1D1D1Du;
    // Border colours then come from elsewhere than the descriptor, so the 1536-byte set of
    // variants shrinks to 256 bytes and the test has one block to look at.
    icdtest::hwSetFeature(&row, HW_FEATURE_BORDER_COLOR_TABLE, true); /* one block */
    __vkImage *img = image(VK_FORMAT_ASTC_12x12_SRGB_BLOCK, 48, 48);
    ASSERT_NE(img, nullptr);
    __vkImageView *v = view(img, VK_FORMAT_ASTC_12x12_SRGB_BLOCK, VK_IMAGE_VIEW_TYPE_2D);
    HwTxDesc d[2] = {};
    ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_SUCCESS);
    const __vkDeviceMemory *m = memOf(d[0]);
    EXPECT_EQ(m->allocatedSize, 256u);
    // The sRGB flag gives 1 << 4 = 0x10, and with index 13 a byte is 0x1D. It is repeated in the
    // sixteen bytes of four words, and the Ext layout has the same four words at its own index.
    for (uint32_t i = HW_TXD_ASTC_INDEX; i < HW_TXD_ASTC_INDEX + 4; ++i)
        EXPECT_EQ(wordAt(m, 0, i), kAstc12x12Srgb) << "word " << i;
    EXPECT_EQ(wordAt(m, 0, HW_TXD_FLAGS_INDEX), hw_txd_flags_astc(1));
    EXPECT_EQ(d[0].srgb, 1u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
    ASSERT_EQ(varno5_helper_convertHwTxDescExt(dev(), v, nullptr, d), VK_SUCCESS);
    m = memOf(d[0]);
    for (uint32_t i = HW_TXD_EXT_ASTC_INDEX; i < HW_TXD_EXT_ASTC_INDEX + 4; ++i)
        EXPECT_EQ(wordAt(m, 0, i), kAstc12x12Srgb) << "word " << i;
    EXPECT_EQ(hw_txd_ext_format_astc_get(wordAt(m, 0, HW_TXD_EXT_FORMAT_INDEX)), 1u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
}

/* A level count of 17 wraps the 4-bit field to 0; only the levels the
 * image has are addressed (no read past its level records). */
TEST_F(TextureDesc, LevelCountWrapsAndAddressesOnlyRealLevels) {
    // A 16 x 16 image with its full chain of 5 levels and 3 layers. The first view starts at level
    // 1 and layer 1, so that an ignored base level or base layer changes the addresses.
    __vkImage *img = image(VK_FORMAT_R8G8B8A8_UNORM, 16, 16, 5, 3);
    ASSERT_NE(img, nullptr);
    __vkImageView *v = view(img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D_ARRAY,
                            {VK_IMAGE_ASPECT_COLOR_BIT, 1, 17, 1, VK_REMAINING_ARRAY_LAYERS});
    HwTxDesc d[2] = {};
    ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_SUCCESS);
    const __vkDeviceMemory *m = memOf(d[0]);
    // Word 26 holds the view's level count minus one from bit 8 on. For a count of 17 this is 16,
    // whose low four bits are 0. The second view shows the ordinary case: 5 levels give 4 << 8.
    EXPECT_EQ(wordAt(m, 0, 26), 0u);
    // View level l is image level 1 + l, so view levels 0 to 3 exist and the other twelve address
    // words must be 0. One slice is added to each level's offset because the view begins at layer
    // 1; the slice size is that of the level itself, as it shrinks from level to level.
    for (uint32_t l = 0; l < 16; ++l) {
        const uint32_t want =
            l < 4 ? imageBase(img) + static_cast<uint32_t>(img->levels[1 + l].levelOffset +
                                                           img->levels[1 + l].sliceSize)
                  : 0u;
        EXPECT_EQ(wordAt(m, 0, l), want) << "level " << l;
    }
    // VK_REMAINING_ARRAY_LAYERS is resolved against the image: 3 layers less the base layer 1
    // leave 2.
    EXPECT_EQ(wordAt(m, 0, 33), 2u) << "remaining layers";
    EXPECT_EQ(wordAt(m, 0, 19) >> 24 & 1u, 1u) << "array flag";
    EXPECT_EQ(d[0].linearLevelWa, 0u) << "not for 2D arrays";
    varno5_helper_freeHwTxDesc(dev(), d, 1);

    // A plain 2D view of the same image with VK_REMAINING_MIP_LEVELS, to show that the marker is
    // replaced by the image's 5 levels before the field is computed.
    __vkImageView *all = view(img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D,
                              {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1});
    ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), all, nullptr, d), VK_SUCCESS);
    EXPECT_EQ(wordAt(memOf(d[0]), 0, 26), 4u << 8);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
}

/* YCbCr views through a conversion: the plane word of the conversion's
 * format, the BT.709 bit, and swapped chroma either exchanged in the
 * swizzle (identity models) or flagged. */
TEST_F(TextureDesc, YcbcrViews) {
    struct Case {
        VkSamplerYcbcrModelConversion model;
        VkSamplerYcbcrRange range;
        bool swapped;
        // Up to two exchanges of red and blue meet here, one for the BGRA storage order and one
        // for the swapped chroma. With both they cancel out to 0, 1, 2, 3; with the storage order
        // alone the result is 2, 1, 0, 3.
        uint32_t swizzle; /* the layout word's swizzle fields */
        // Expected flags for the BT.709 matrix and for swapped chroma. The chroma flag stays 0
        // when the swizzle has already made the exchange; setting both would swap the chroma
        // twice.
        uint32_t bt709, chroma;
    } const cases[] = {
        /* Stored as 198 (BGRA row): the exchange restores R G B A. */
        {VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, VK_SAMPLER_YCBCR_RANGE_ITU_FULL, true,
         layoutSwizzle(0, 1, 2, 3), 0, 0},
        {VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, VK_SAMPLER_YCBCR_RANGE_ITU_FULL, false,
         layoutSwizzle(2, 1, 0, 3), 0, 0},
        /* Stored as 200 (RGBA row): swapped chroma is flagged instead. */
        {VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709, VK_SAMPLER_YCBCR_RANGE_ITU_NARROW, true,
         layoutSwizzle(0, 1, 2, 3), 1, 1},
    };
    /* 4:2:2: two luma columns per chroma sample, every row. */
    const uint32_t kPlane422 =
        HW_TXD_PLANE_UNNAMED_BITS | hw_txd_plane_chroma_columns(2) | hw_txd_plane_chroma_rows(1);
    // One image serves the three cases, since the differences lie in the conversion and the view
    // made from it.
    __vkImage *img = image(VK_FORMAT_G8B8G8R8_422_UNORM, 64, 16);
    ASSERT_NE(img, nullptr);
    for (const Case &c : cases) {
        VkSamplerYcbcrConversionCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
        ci.format = VK_FORMAT_G8B8G8R8_422_UNORM;
        ci.ycbcrModel = c.model;
        ci.ycbcrRange = c.range;
        // Swapped chroma is requested by crossing red and blue in the conversion's components.
        // Without it the zeroed structure already means identity for the four components.
        if (c.swapped)
            ci.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_IDENTITY,
                             VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_IDENTITY};
        // Set to null in each round, since ycbcrView() uses the null value to recognise a failed
        // creation.
        VkSamplerYcbcrConversion conv = VK_NULL_HANDLE;
        __vkImageView *v = ycbcrView(img, ci, &conv);
        ASSERT_NE(v, nullptr);
        HwTxDesc d[2] = {};
        ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_SUCCESS);
        const __vkDeviceMemory *m = memOf(d[0]);
        const uint32_t w19 = wordAt(m, 0, HW_TXD_LAYOUT_INDEX);
        // Masked to the swizzle fields, because the same word also has the two flags checked next
        // and a format code and valid bit that are not the subject here.
        EXPECT_EQ(w19 & kLayoutSwizzles, c.swizzle) << c.model;
        EXPECT_EQ(hw_txd_layout_ycbcr_709_get(w19), c.bt709) << c.model;
        EXPECT_EQ(hw_txd_layout_chroma_swap_get(w19), c.chroma) << c.model;
        EXPECT_EQ(wordAt(m, 0, HW_TXD_PLANE_INDEX), kPlane422);
        EXPECT_EQ(wordAt(m, 0, HW_TXD_FLAGS_INDEX), hw_txd_flags_ycbcr(1));
        varno5_helper_freeHwTxDesc(dev(), d, 1);
        // The Ext layout spreads the same state over other words: the BT.709 bit is in the control
        // word and the chroma flag in the format word, whereas the classic layout keeps both in
        // its layout word.
        ASSERT_EQ(varno5_helper_convertHwTxDescExt(dev(), v, nullptr, d), VK_SUCCESS);
        m = memOf(d[0]);
        EXPECT_EQ(wordAt(m, 0, HW_TXD_EXT_PLANE_INDEX), kPlane422);
        EXPECT_EQ(hw_txd_ext_control_ycbcr_709_get(wordAt(m, 0, HW_TXD_EXT_CONTROL_INDEX)),
                  c.bt709);
        EXPECT_EQ(hw_txd_ext_format_chroma_swap_get(wordAt(m, 0, HW_TXD_EXT_FORMAT_INDEX)),
                  c.chroma);
        varno5_helper_freeHwTxDesc(dev(), d, 1);
        // Destroyed here because the fixture keeps no list of conversions; the view is left to
        // TearDown.
        __vk_DestroySamplerYcbcrConversion(device, conv, nullptr);
    }
}

/* The plane word follows the conversion's chroma subsampling (luma columns
 * and rows per chroma sample), whatever the view's own format; a
 * conversion format of no known subsampling leaves both fields 0. Both
 * descriptor layouts carry the same word. */
TEST_F(TextureDesc, YcbcrPlaneWordBySubsampling) {
    struct Case {
        VkFormat conversion;
        // Luma columns and rows for one chroma sample: 2 and 1 for 4:2:2, 2 and 2 for 4:2:0, 1 and
        // 1 for 4:4:4. The two-plane format in the last row has no entry in the rule and is
        // expected to give 0 and 0, without an error.
        uint32_t columns, rows;
    } const cases[] = {
        {VK_FORMAT_G8B8G8R8_422_UNORM, 2, 1},        {VK_FORMAT_B8G8R8G8_422_UNORM, 2, 1},
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 2, 2}, {VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM, 1, 1},
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 0, 0},
    };
    __vkImage *img = image(VK_FORMAT_G8B8G8R8_422_UNORM, 64, 16);
    ASSERT_NE(img, nullptr);
    for (const Case &c : cases) {
        VkSamplerYcbcrConversionCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
        ci.format = c.conversion;
        ci.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601;
        ci.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
        VkSamplerYcbcrConversion conv = VK_NULL_HANDLE;
        __vkImageView *v = ycbcrView(img, ci, &conv);
        ASSERT_NE(v, nullptr);
        HwTxDesc d[2] = {};
        ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_SUCCESS);
        // Kept in a variable because its descriptor is freed before the Ext one is built, and the
        // two plane words are compared after that.
        const uint32_t classic = wordAt(memOf(d[0]), 0, HW_TXD_PLANE_INDEX);
        EXPECT_EQ(hw_txd_plane_chroma_columns_get(classic), c.columns) << c.conversion;
        EXPECT_EQ(hw_txd_plane_chroma_rows_get(classic), c.rows) << c.conversion;
        // Apart from the two chroma fields, the word must be exactly its constant bits. This
        // catches a column or row count that spills out of its field as well as a constant bit
        // that was lost.
        EXPECT_EQ(classic & ~(HW_TXD_PLANE_CHROMA_COLUMNS__MASK | HW_TXD_PLANE_CHROMA_ROWS__MASK),
                  HW_TXD_PLANE_UNNAMED_BITS)
            << c.conversion;
        // The word behind the plane word must stay 0 in both layouts, so a value written one word
        // too far is noticed.
        EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_PLANE_INDEX + 1), 0u) << c.conversion;
        varno5_helper_freeHwTxDesc(dev(), d, 1);
        ASSERT_EQ(varno5_helper_convertHwTxDescExt(dev(), v, nullptr, d), VK_SUCCESS);
        EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_EXT_PLANE_INDEX), classic) << c.conversion;
        EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_EXT_PLANE_INDEX + 1), 0u) << c.conversion;
        varno5_helper_freeHwTxDesc(dev(), d, 1);
        __vk_DestroySamplerYcbcrConversion(device, conv, nullptr);
    }
}

/* Border colours and notes by format: an integer one-channel format, a
 * signed 8-bit format (integer-extension code) and the depth-stencil form
 * read as stencil and as depth. */
TEST_F(TextureDesc, BorderColoursAndNotes) {
    /* 1.0 in 24-bit unsigned normalized depth. */
    const uint32_t kDepth24One = (1u << 24) - 1;
    // One row per format and aspect. The intWhite values are read from block 5, integer opaque
    // white, and floatWhiteR from block 4, float opaque white. R32_UINT has no green or blue, so
    // its packed white is 0xFF in red and alpha only, while the formats with more channels have
    // 0xFF in all four bytes.
    struct Case {
        VkFormat format;
        VkImageAspectFlags aspect;
        // The notes are compared as a raw mask. The depth-stencil format has more of them when it
        // is viewed as stencil, 0x3C, than as depth, 0x28, although image and format are the same.
        uint32_t notes, word27;
        uint32_t intWhitePacked, intWhiteR, intWhiteA;
        uint32_t floatWhiteR;
    } const cases[] = {
        {VK_FORMAT_R32_UINT, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, packedBorder(0xFF, 0, 0, 0xFF), 1, 1,
         kOne},
        {VK_FORMAT_R8G8B8A8_SINT, VK_IMAGE_ASPECT_COLOR_BIT, 0, hw_txd_integer_ext_sint8(1),
         packedBorder(0xFF, 0xFF, 0xFF, 0xFF), 1, 1, kOne},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_STENCIL_BIT, 0x3Cu, 0,
         packedBorder(0xFF, 0xFF, 0xFF, 0xFF), 1, 1, kDepth24One},
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT, 0x28u, 0,
         packedBorder(0xFF, 0xFF, 0xFF, 0xFF), 1, 1, kDepth24One},
    };
    for (const Case &c : cases) {
        __vkImage *img = image(c.format, 16, 16);
        ASSERT_NE(img, nullptr);
        __vkImageView *v = view(img, c.format, VK_IMAGE_VIEW_TYPE_2D, {c.aspect, 0, 1, 0, 1});
        HwTxDesc d[2] = {};
        ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_SUCCESS);
        const __vkDeviceMemory *m = memOf(d[0]);
        EXPECT_EQ(d[0].borderNotes, c.notes) << c.format;
        // The record says which aspect was viewed, because the format alone cannot: both
        // depth-stencil rows use the same VkFormat.
        EXPECT_EQ(d[0].stencilView, c.aspect == VK_IMAGE_ASPECT_STENCIL_BIT ? 1u : 0u);
        EXPECT_EQ(wordAt(m, 0, HW_TXD_INTEGER_EXT_INDEX), c.word27) << c.format;
        EXPECT_EQ(wordAt(m, 5, HW_TXD_BORDER_INDEX), c.intWhitePacked) << c.format;
        EXPECT_EQ(wordAt(m, 5, borderChannel(2)), c.intWhiteR) << c.format;
        EXPECT_EQ(wordAt(m, 5, borderChannel(3)), c.intWhiteA) << c.format;
        // Float white in red is the bit pattern of 1.0f for the integer colour formats, but for
        // the 24-bit depth format it is the largest depth value, 0xFFFFFF.
        EXPECT_EQ(wordAt(m, 4, borderChannel(2)), c.floatWhiteR) << c.format;
        varno5_helper_freeHwTxDesc(dev(), d, 1);
    }
}

/* Word 28: multisampled images, and tiled images under the tiled-swapchain
 * switch. */
TEST_F(TextureDesc, SwapchainAndMultisampleWord) {
    __vkImage *img = image(VK_FORMAT_B8G8R8A8_UNORM, 32, 32);
    ASSERT_NE(img, nullptr);
    /* The rule is about tiling code 2; the image record says which. */
    const uint32_t ownTiling = img->tilingMode;
    // The mode is written straight into the image record, so the test does not depend on the
    // tiling the driver picked. No memory is laid out again, as only the descriptor words are
    // looked at. The driver's own value is put back before the image is used for anything else.
    img->tilingMode = __VK_TILING_TILED;
    __vkImageView *v = view(img, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    // The settings are first filled from the device and then changed by hand, so that the
    // swapchain switch can be tested without the configuration that normally sets it.
    // varno5_txDescBuild() takes them as an argument; its third argument is 0 for the classic
    // layout and 1 for the Ext layout.
    varno5_txSettings s;
    varno5_txSettingsOf(dev(), &s);
    s.tiledSwapchain = 1;
    HwTxDesc d[2] = {};
    ASSERT_EQ(varno5_txDescBuild(dev(), &s, 0, v, nullptr, d), VK_SUCCESS);
    EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_SAMPLE_INDEX), hw_txd_sample_multisample(1));
    varno5_helper_freeHwTxDesc(dev(), d, 1);
    ASSERT_EQ(varno5_txDescBuild(dev(), &s, 1, v, nullptr, d), VK_SUCCESS);
    EXPECT_EQ(
        hw_txd_ext_control_tiled_samples_get(wordAt(memOf(d[0]), 0, HW_TXD_EXT_CONTROL_INDEX)), 1u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
    // The switch is still on here. Super-tiled images must not get the bit, so the rule needs this
    // exact tiling mode as well as the switch; the step after it shows the reverse, with the right
    // tiling and the switch off.
    img->tilingMode = __VK_TILING_TILED_64;
    ASSERT_EQ(varno5_txDescBuild(dev(), &s, 0, v, nullptr, d), VK_SUCCESS);
    EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_SAMPLE_INDEX), 0u) << "super-tiled";
    varno5_helper_freeHwTxDesc(dev(), d, 1);
    img->tilingMode = __VK_TILING_TILED;
    s.tiledSwapchain = 0;
    ASSERT_EQ(varno5_txDescBuild(dev(), &s, 0, v, nullptr, d), VK_SUCCESS);
    EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_SAMPLE_INDEX), 0u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
    // Puts back the mode the image was created with, so that TearDown destroys an image whose
    // record is consistent.
    img->tilingMode = ownTiling;

    /* A 4-sample image: word 28, the multisample bit of word 19 and the
     * Ext sample mode. */
    VkImageCreateInfo ci{};
    // Filled in by hand because image() always asks for one sample. The tiling field is left at 0,
    // which is VK_IMAGE_TILING_OPTIMAL.
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_B8G8R8A8_UNORM;
    ci.extent = {16, 16, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_4_BIT;
    ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkImage ms = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateImage(device, &ci, nullptr, &ms), VK_SUCCESS);
    // Recorded directly after the creation and before the bind, so that the image is still
    // destroyed when the bind fails and the test ends there.
    images.push_back(ms);
    __vkImage *msi = reinterpret_cast<__vkImage *>(ms);
    ASSERT_EQ(__vk_BindImageMemory(device, ms, bindMemory(msi->memorySize), 0), VK_SUCCESS);
    __vkImageView *mv = view(msi, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), mv, nullptr, d), VK_SUCCESS);
    EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_SAMPLE_INDEX), hw_txd_sample_multisample(1));
    // Both bits are tested with one mask: the multisample bit alone would not be enough, since the
    // texture unit also needs the descriptor marked as valid.
    const uint32_t validMultisample = HW_TXD_LAYOUT_VALID__MASK | HW_TXD_LAYOUT_MULTISAMPLE__MASK;
    EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_LAYOUT_INDEX) & validMultisample, validMultisample);
    // The size word is in samples, as the level record has it, and not the 16 x 16 texels of the
    // create info.
    EXPECT_EQ(wordAt(memOf(d[0]), 0, HW_TXD_SIZE_INDEX),
              hw_txd_size_width(msi->levels[0].sampleWidth) |
                  hw_txd_size_height(msi->levels[0].sampleHeight));
    EXPECT_EQ(d[0].multisampled, 1u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
    ASSERT_EQ(varno5_helper_convertHwTxDescExt(dev(), mv, nullptr, d), VK_SUCCESS);
    // Mode 3 for four samples; a single-sample view has mode 1 in the same field.
    EXPECT_EQ(hw_txd_ext_size_samples_get(wordAt(memOf(d[0]), 0, HW_TXD_EXT_SIZE_INDEX)), 3u);
    const uint32_t msControl = wordAt(memOf(d[0]), 0, HW_TXD_EXT_CONTROL_INDEX);
    EXPECT_EQ(hw_txd_ext_control_multisample_get(msControl), 1u);
    EXPECT_EQ(hw_txd_ext_control_tiled_samples_get(msControl), 1u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
    /* A single-sample view of a format with only a classic code (BGRA8,
     * code 7): the code must not spill into the multisample bits, or the
     * unit would read every such texture as multisampled. */
    __vkImage *one = image(VK_FORMAT_B8G8R8A8_UNORM, 16, 16);
    ASSERT_EQ(varno5_helper_convertHwTxDescExt(
                  dev(), view(one, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D), nullptr, d),
              VK_SUCCESS);
    const uint32_t oneControl = wordAt(memOf(d[0]), 0, HW_TXD_EXT_CONTROL_INDEX);
    EXPECT_EQ(hw_txd_ext_control_multisample_get(oneControl), 0u);
    EXPECT_EQ(hw_txd_ext_control_tiled_samples_get(oneControl), 0u);
    // The classic code must arrive in the format word. Together with the two zero checks above,
    // this shows that the code is in its own field and not in the control word.
    EXPECT_EQ(hw_txd_ext_format_classic_get(wordAt(memOf(d[0]), 0, HW_TXD_EXT_FORMAT_INDEX)), 7u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);
}

// Results are in 8.8 fixed point and cut off, not rounded: log2 of 3 is 1.58496, times 256 is
// 405.75, which gives 405. For 6, one factor of two is stripped first, so the result is 256 + 405
// = 661 = 0x295. An input of 0 has no logarithm and gives 0, the same as 1.
TEST(TextureRules, FixedPointLog2) {
    struct Case {
        uint32_t v, expected;
    } const cases[] = {
        {0, 0},        {1, 0},        {2, 0x100},     {3, 405},        {6, 0x295},
        {1024, 0xA00}, {4096, 0xC00}, {32768, 0xF00}, {65536, 0x1000}, {1u << 20, 0x1400}};
    for (const Case &c : cases)
        EXPECT_EQ(varno5_helper_log2Fixed(c.v), c.expected) << c.v;
    /* Against log2 in double precision: the integer part from the
     * stripped zero bits exactly, the fraction within one step. */
    for (uint32_t v = 2; v < 70000; ++v) {
        // At most 15 zero bits are stripped. 65536 has 16 of them, so 2 is left over, whose
        // logarithm adds the missing 256: 15 x 256 + 256 = 4096 = 0x1000. The loop starts at 2
        // because __builtin_ctz is undefined for 0.
        const uint32_t tz = std::min(static_cast<uint32_t>(__builtin_ctz(v)), 15u);
        const double frac = std::log2(static_cast<double>(v >> tz)) * 256.0;
        const double want = tz * 256.0 + frac;
        const double got = varno5_helper_log2Fixed(v);
        // A difference of one step is allowed, because the fraction may be cut off on either side
        // of the double-precision value. The reference is floored first so that both sides are
        // whole steps.
        ASSERT_LE(std::fabs(got - std::floor(want)), 1.0) << v;
    }
}

// Up to 8192 texels fit in one row. Beyond that, an exact divisor is preferred, searched from 8192
// downwards, and the larger factor becomes the width: 10000 gives 5000 x 2. Without a usable
// divisor the width is 8192 and the height is rounded up, so the prime 8209 becomes 8192 x 2 and
// has spare texels in the last row.
TEST(TextureRules, BufferShapes) {
    struct Case {
        // The limit is exclusive and depends on how wide the size fields are. For 100042 it
        // decides the result: 50021 does not fit below 32768, so the shape falls back to 8192 x
        // 13, but it does fit below 65536.
        uint32_t texels, limit, width, height;
    } const cases[] = {
        {0, 1u << 15, 0, 1},
        {100, 1u << 15, 100, 1},
        {8192, 1u << 15, 8192, 1},
        {16385, 1u << 15, 3277, 5}, /* 5 x 29 x 113: divisor 3277 is the first from 8192 down */
        {8209, 1u << 15, 8192, 2},  /* prime */
        {10000, 1u << 15, 5000, 2},
        /* 2 x 50021 (prime): the cofactor of the only divisor does not fit
         * the 15-bit fields of the classic block; it does fit 16 bits. */
        {100042, 1u << 15, 8192, 13},
        {100042, 1u << 16, 50021, 2},
    };
    for (const Case &c : cases) {
        uint32_t w = 0, h = 0;
        varno5_helper_bufferShape(c.texels, c.limit, &w, &h);
        EXPECT_EQ(w, c.width) << c.texels << " limit " << c.limit;
        EXPECT_EQ(h, c.height) << c.texels << " limit " << c.limit;
        // The width must be strictly below the limit, since the limit itself would already
        // overflow the field.
        EXPECT_LT(w, c.limit);
        // The rectangle may be larger than the buffer but must not be smaller, or the last texels
        // could not be addressed. The product is formed in 64 bits to keep it from wrapping.
        EXPECT_GE(uint64_t{w} * h, c.texels);
    }
}

/* A 16385-texel R32_UINT buffer view through both layouts and the storage
 * descriptor. */
TEST_F(TextureDesc, BufferViewShape) {
    // The buffer has 16385 x 4 + 64 = 65604 bytes. With an offset of 64, VK_WHOLE_SIZE leaves
    // 65540 bytes, which are 16385 texels: more than one row of 8192 holds, and divisible into
    // 3277 x 5.
    __vkBufferView *bv = bufferView(VK_FORMAT_R32_UINT, 16385 * 4 + 64, 64, VK_WHOLE_SIZE);
    ASSERT_NE(bv, nullptr);
    const __vkBuffer *buf = reinterpret_cast<const __vkBuffer *>(bv->createInfo.buffer);
    const uint32_t base = static_cast<uint32_t>(buf->memory->gpuAddress + buf->memoryOffset + 64);
    HwTxDesc d[2] = {};
    // The converters take an image view or a buffer view, and the one not used is null. For a
    // buffer view the record must also set its buffer flags and the texel count, because the
    // two-dimensional shape hides the real length.
    ASSERT_EQ(varno5_helper_convertHwTxDesc(dev(), nullptr, bv, d), VK_SUCCESS);
    const __vkDeviceMemory *m = memOf(d[0]);
    EXPECT_EQ(m->allocatedSize, 256u) << "buffer views have no border variants";
    EXPECT_EQ(wordAt(m, 0, 0), base);
    // The format field is 0 because R32_UINT goes by a new format code, 0x23, in the layout word.
    // The tiling is linear, as a buffer's texels lie one after another.
    EXPECT_EQ(wordAt(m, 0, HW_TXD_CONTROL_INDEX),
              hw_txd_control_type(2) | hw_txd_control_format(0) |
                  hw_txd_control_tiling(HW_TXD_CONTROL_TILING_LINEAR));
    EXPECT_EQ(wordAt(m, 0, HW_TXD_SIZE_INDEX), hw_txd_size_width(3277) | hw_txd_size_height(5));
    // One row of the made-up rectangle: 3277 texels of 4 bytes are 13108 bytes. As the shape is
    // exact, the end of one row is the start of the next and the texels stay contiguous.
    EXPECT_EQ(wordAt(m, 0, HW_TXD_STRIDE_INDEX), hw_txd_stride_pitch(3277u * 4));
    EXPECT_EQ(wordAt(m, 0, HW_TXD_LAYOUT_INDEX),
              hw_txd_layout_format(0x23) | layoutSwizzle(0, 1, 2, 3) | hw_txd_layout_valid(1) |
                  hw_txd_layout_sub_mode(1));
    // The slice size and the layer count keep the buffer's true length, 65540 bytes and 16385
    // texels, independent of the rectangle in the size word.
    EXPECT_EQ(wordAt(m, 0, HW_TXD_SLICE_INDEX), 16385u * 4);
    EXPECT_EQ(wordAt(m, 0, HW_TXD_LAYERS_INDEX), hw_txd_layers_count(16385u));
    EXPECT_EQ(d[0].texelCount, 16385u);
    EXPECT_EQ(d[0].isBuffer, 1u);
    EXPECT_EQ(d[0].isBuffer2, 1u);
    EXPECT_EQ(d[0].rowLength, 16385u);
    varno5_helper_freeHwTxDesc(dev(), d, 1);

    HwImgDesc img{};
    ASSERT_EQ(varno5_helper_convertHwImgDesc(dev(), nullptr, bv, nullptr, &img, nullptr),
              VK_SUCCESS);
    EXPECT_EQ(img.plane[0].address, base);
    // Width in the low half and height in the high half of the word. The storage descriptor uses
    // the same 3277 x 5 rectangle as the texture, so both kinds of access find a texel at the same
    // place.
    EXPECT_EQ(img.plane[0].size, 3277u | 5u << 16);
    EXPECT_EQ(img.plane[0].formatWord, HW_STORAGE_FORMAT_R32_UINT | HW_IMAGE_FORMAT_FLAG);
    EXPECT_EQ(img.plane[0].bufferBytes, 3277u * 4 * 5);
    EXPECT_EQ(img.plane[0].texelCount, 16385u);
    EXPECT_EQ(img.plane[0].vkFormat, uint32_t{VK_FORMAT_R32_UINT});

    /* Both texel-buffer switches: the texel-buffer form of the word (its
     * bits 4-5 from bits 14-15 of the table word). */
    __vkBufferView *r8 = bufferView(VK_FORMAT_R8_UNORM, 4096, 0, 4096);
    varno5_txSettings s;
    varno5_txSettingsOf(dev(), &s);
    // The switches are set one after the other to show that both are needed: with the first alone
    // the format word is the ordinary one.
    s.texelBuffer[0] = 1;
    ASSERT_EQ(varno5_imgDescBuild(dev(), &s, nullptr, r8, nullptr, &img, nullptr), VK_SUCCESS);
    EXPECT_EQ(img.plane[0].formatWord, HW_STORAGE_FORMAT_R8_UNORM | HW_IMAGE_FORMAT_FLAG)
        << "one switch is not enough";
    s.texelBuffer[1] = 1;
    ASSERT_EQ(varno5_imgDescBuild(dev(), &s, nullptr, r8, nullptr, &img, nullptr), VK_SUCCESS);
    EXPECT_EQ(img.plane[0].formatWord,
              (HW_STORAGE_FORMAT_R8_UNORM & ~HW_STORAGE_FORMAT_LAYOUT__MASK) |
                  hw_storage_format_layout(2) | HW_IMAGE_FORMAT_FLAG);
    EXPECT_EQ(img.plane[0].size, 4096u | 1u << 16);
}

/* No row: -11, and no video memory or host memory is left behind. */
TEST_F(TextureDesc, UnsupportedFormatLeavesNothing) {
    __vkImage *img = image(VK_FORMAT_R8G8B8A8_UNORM, 8, 8);
    ASSERT_NE(img, nullptr);
    /* A view format the texture unit has no row for. */
    __vkImageView *v = view(img, VK_FORMAT_R8G8B8_UNORM, VK_IMAGE_VIEW_TYPE_2D);
    __vkBufferView *bv = bufferView(VK_FORMAT_R8G8B8_UNORM, 3 * 64, 0, VK_WHOLE_SIZE);
    // The baselines are taken after the views exist, so that what is counted later can come from
    // the conversions alone.
    const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
    const int64_t live = alloc.live;
    HwTxDesc d[2] = {};
    // Gives the record something other than zeros before the failing call, as a record that is
    // used again would have. After the failure its memory handle must be null, so that a later
    // free has nothing to release.
    d[0].width = 77;
    EXPECT_EQ(varno5_helper_convertHwTxDesc(dev(), v, nullptr, d), VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(varno5_helper_convertHwTxDescExt(dev(), v, nullptr, d),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(varno5_helper_convertHwTxDesc(dev(), nullptr, bv, d), VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes);
    EXPECT_EQ(alloc.live, live);
    EXPECT_EQ(d[0].memory, VK_NULL_HANDLE);
    HwImgDesc id{};
    EXPECT_EQ(varno5_helper_convertHwImgDesc(dev(), v, nullptr, nullptr, &id, nullptr),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(varno5_helper_convertHwImgDesc(dev(), nullptr, bv, nullptr, &id, nullptr),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
}

/* Every allocation failure on the way (host memory of either part's
 * device memory) is returned with nothing left allocated. */
TEST_F(TextureDesc, AllocationFailuresLeaveNothing) {
    __vkImage *img = image(VK_FORMAT_R32G32B32A32_UINT, 8, 8);
    ASSERT_NE(img, nullptr);
    __vkImageView *v = view(img, VK_FORMAT_R32G32B32A32_UINT, VK_IMAGE_VIEW_TYPE_2D);
    const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
    const int64_t live = alloc.live;
    int failures = 0;
    // Each round lets one more allocation succeed before one fails, so the failure moves through
    // the conversion step by step until the call gets through. The bound of 64 ends the loop if it
    // never does.
    for (int64_t n = 1; n < 64; ++n) {
        // The allocator counts calls over its whole life, so the failing call is given as the
        // present count plus n.
        alloc.failAt = alloc.calls + n;
        HwTxDesc d[2] = {};
        const VkResult r = varno5_helper_convertHwTxDesc(dev(), v, nullptr, d);
        // Turned off before the result is looked at, so that nothing in the cleanup or in a later
        // round fails by accident.
        alloc.failAt = 0;
        // The first success means that n is greater than the number of allocations needed, so all
        // of them have been failed once. Both parts are then freed.
        if (r == VK_SUCCESS) {
            varno5_helper_freeHwTxDesc(dev(), d, 2);
            break;
        }
        ++failures;
        EXPECT_EQ(r, VK_ERROR_OUT_OF_HOST_MEMORY) << "failing call " << n;
        EXPECT_EQ(d[0].memory, VK_NULL_HANDLE);
        EXPECT_EQ(d[1].memory, VK_NULL_HANDLE);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes) << "failing call " << n;
        EXPECT_EQ(alloc.live, live) << "failing call " << n;
    }
    // The format has two parts with a memory each. At least two failures show that the second
    // part's allocation was reached, where the first part's memory has to be given back.
    EXPECT_GE(failures, 2) << "both parts' allocations were failed";
}

/* The storage descriptor of an RGBA8 view: the SAMPLED | STORAGE image
 * keeps format 37; a mutable image's view too; otherwise the resident BGRA
 * order. The caller's extent and layer replace the level's. */
TEST_F(TextureDesc, StorageImageDescriptor) {
    // Four layers, of which the view shows two from layer 1 on. This leaves room for the later
    // step, where a layer given by the caller is added to the view's own.
    __vkImage *img = image(VK_FORMAT_R8G8B8A8_UNORM, 32, 16, 1, 4,
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    ASSERT_NE(img, nullptr);
    __vkImageView *v = view(img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D_ARRAY,
                            {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 1, 2});
    const __vkImageLevel &lv = img->levels[0];
    const uint32_t tilingBits = imageTilingBits(img);
    HwImgDesc d{};
    ASSERT_EQ(varno5_helper_convertHwImgDesc(dev(), v, nullptr, nullptr, &d, nullptr), VK_SUCCESS);
    // The view begins at layer 1, so the address is one slice behind the image base.
    EXPECT_EQ(d.plane[0].address, imageBase(img) + static_cast<uint32_t>(lv.sliceSize));
    EXPECT_EQ(d.plane[0].pitch, static_cast<uint32_t>(lv.rowPitch));
    EXPECT_EQ(d.plane[0].size, 32u | 16u << 16);
    EXPECT_EQ(d.plane[0].formatWord,
              HW_STORAGE_FORMAT_R8G8B8A8_UNORM | HW_IMAGE_FORMAT_FLAG | tilingBits);
    EXPECT_EQ(d.plane[0].vkFormat, uint32_t{VK_FORMAT_R8G8B8A8_UNORM});
    EXPECT_EQ(d.plane[1].address, 0u);

    const uint32_t extent[2] = {5, 7};
    // The base layer here counts from the view's first layer: 1 + 2 = 3 slices from the image
    // base. The extent is packed with the width in the low half, so 5 x 7 replaces the level's 32
    // x 16.
    const VkImageSubresourceLayers layers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 2, 1};
    ASSERT_EQ(varno5_helper_convertHwImgDesc(dev(), v, nullptr, extent, &d, &layers), VK_SUCCESS);
    EXPECT_EQ(d.plane[0].address, imageBase(img) + 3 * static_cast<uint32_t>(lv.sliceSize));
    EXPECT_EQ(d.plane[0].size, 5u | 7u << 16);

    /* With feature 0x229.2 the resident format's word is used. */
    icdtest::hwSetFeature(&row, HW_FEATURE_TARGET_FORMAT_2B, true);
    // Looked up and not fixed, since the chip row decides whether RGBA8 is stored as itself or as
    // BGRA8. Both the format word and the vkFormat written back must follow that choice.
    const uint32_t resident = v->storageFormatInfo->words[__VK_FI_STORAGE];
    ASSERT_EQ(varno5_helper_convertHwImgDesc(dev(), v, nullptr, nullptr, &d, nullptr), VK_SUCCESS);
    EXPECT_EQ(d.plane[0].formatWord,
              (resident == VK_FORMAT_B8G8R8A8_UNORM ? HW_STORAGE_FORMAT_B8G8R8A8_UNORM
                                                    : HW_STORAGE_FORMAT_R8G8B8A8_UNORM) |
                  HW_IMAGE_FORMAT_FLAG | tilingBits);
    EXPECT_EQ(d.plane[0].vkFormat, resident);

    /* Two-part storage: the second set one level part further on, the
     * per-part format written back. */
    icdtest::hwSetFeature(&row, HW_FEATURE_TARGET_FORMAT_2B, false);
    __vkImage *wide = image(VK_FORMAT_R32G32B32A32_SINT, 8, 8, 1, 1,
                            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    __vkImageView *wv = view(wide, VK_FORMAT_R32G32B32A32_SINT, VK_IMAGE_VIEW_TYPE_2D);
    ASSERT_EQ(varno5_helper_convertHwImgDesc(dev(), wv, nullptr, nullptr, &d, nullptr), VK_SUCCESS);
    // The 128-bit format does not appear in the descriptor: each part is reported and accessed as
    // R32G32_SINT. The two parts share the group plane[0] through its second set of fields,
    // address1 and vkFormat1.
    EXPECT_EQ(d.plane[0].vkFormat, uint32_t{VK_FORMAT_R32G32_SINT});
    EXPECT_EQ(d.plane[0].formatWord & ~(HW_IMAGE_FORMAT_TILED | HW_IMAGE_FORMAT_SUPER_TILED),
              HW_STORAGE_FORMAT_R32G32_SINT | HW_IMAGE_FORMAT_FLAG);
    EXPECT_EQ(d.plane[0].address1,
              d.plane[0].address + static_cast<uint32_t>(wide->levels[0].layerSize));
    EXPECT_EQ(d.plane[0].vkFormat1, uint32_t{VK_FORMAT_R32G32_SINT});
}

/* A transfer's view of one plane of a multi-planar image, in the format a
 * copy moves it as: that plane alone, in the first group, at the plane's
 * offset with its pitch and extent, whatever its format beside the first
 * plane's. */
TEST_F(TextureDesc, PlaneStorageDescriptors) {
    // The moved format has the size of one texel of the plane: one byte for a plane with a single
    // component, two for the interleaved chroma plane, which is therefore copied as R16_UINT.
    struct Case {
        VkFormat image;
        VkImageAspectFlags aspect;
        uint32_t plane;
        VkFormat movedAs;
        uint32_t word;
    } cases[] = {
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_IMAGE_ASPECT_PLANE_0_BIT, 0, VK_FORMAT_R8_UINT,
         HW_STORAGE_FORMAT_R8_UINT},
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_IMAGE_ASPECT_PLANE_1_BIT, 1, VK_FORMAT_R8_UINT,
         HW_STORAGE_FORMAT_R8_UINT},
        {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_IMAGE_ASPECT_PLANE_2_BIT, 2, VK_FORMAT_R8_UINT,
         HW_STORAGE_FORMAT_R8_UINT},
        {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_IMAGE_ASPECT_PLANE_1_BIT, 1, VK_FORMAT_R16_UINT,
         HW_STORAGE_FORMAT_R16_UINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plane);
        // Both sides are even, as 4:2:0 needs, but their halves 17 and 9 are odd. The chroma
        // planes thus have an extent and a pitch that are easily told from those of the luma
        // plane.
        __vkImage *img = image(c.image, 34, 18, 1, 1,
                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        ASSERT_NE(img, nullptr);
        // A copy of the format's record with the storage format set to the format itself, so that
        // the bytes are moved as they are and not in an order the chip row might prefer.
        __vkFormatInfo info = *__vk_GetVkFormatInfo(c.movedAs);
        info.words[__VK_FI_STORAGE] = c.movedAs;
        // The view is put together on the stack and not created through the driver, like a
        // transfer's temporary view. It points at the local format record, so both have to live
        // until the conversion returns, and it is not added to the fixture's list.
        __vkImageView v{};
        v.device = dev();
        v.createInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        v.createInfo.image = reinterpret_cast<VkImage>(img);
        v.createInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        v.createInfo.format = c.movedAs;
        v.createInfo.subresourceRange = {c.aspect, 0, 1, 0, 1};
        v.usage = img->createInfo.usage;
        v.storageFormatInfo = &info;
        const __vkImageLevel &lv = img->levels[0];
        const uint32_t tilingBits = imageTilingBits(img);
        HwImgDesc d{};
        ASSERT_EQ(varno5_helper_convertHwImgDesc(dev(), &v, nullptr, nullptr, &d, nullptr),
                  VK_SUCCESS);
        // The address is the plane's own offset and not a layer or level offset, and pitch and
        // size come from the same plane's entries in the level record.
        EXPECT_EQ(d.plane[0].address,
                  imageBase(img) + static_cast<uint32_t>(lv.planeOffset[c.plane]));
        EXPECT_EQ(d.plane[0].pitch, static_cast<uint32_t>(lv.planePitch[c.plane]));
        EXPECT_EQ(d.plane[0].size, lv.planeWidth[c.plane] | lv.planeHeight[c.plane] << 16);
        EXPECT_EQ(d.plane[0].formatWord, c.word | HW_IMAGE_FORMAT_FLAG | tilingBits);
        // The other two groups stay empty even for plane 1 or 2: the chosen plane is put in the
        // first group, whichever plane of the image it is.
        EXPECT_EQ(d.plane[1].address, 0u);
        EXPECT_EQ(d.plane[2].address, 0u);
    }
}

// Codes 0 to 3 select a channel, 4 is the constant zero and 5 the constant one. For storage
// images, identity and values outside the enum also give 4, so a caller must resolve identity
// before it asks for the code.
TEST(TextureRules, Swizzles) {
    EXPECT_EQ(varno5_helper_convertHwImgSwizzle(VK_COMPONENT_SWIZZLE_R), 0u);
    EXPECT_EQ(varno5_helper_convertHwImgSwizzle(VK_COMPONENT_SWIZZLE_A), 3u);
    EXPECT_EQ(varno5_helper_convertHwImgSwizzle(VK_COMPONENT_SWIZZLE_ONE), 5u);
    EXPECT_EQ(varno5_helper_convertHwImgSwizzle(VK_COMPONENT_SWIZZLE_IDENTITY), 4u);
    EXPECT_EQ(varno5_helper_convertHwImgSwizzle(VK_COMPONENT_SWIZZLE_ZERO), 4u);
    EXPECT_EQ(varno5_helper_convertHwImgSwizzle(static_cast<VkComponentSwizzle>(99)), 4u);

    // The swizzle of a format stored as BGRA. For a one-part format the requested channel is
    // looked up in it: red gives entry 0, which is 2, and blue gives entry 2, which is 0.
    // Constants do not go through the table.
    const uint32_t bgra[4] = {2, 1, 0, 3};
    __vkFormatInfo onePart{};
    onePart.words[__VK_FI_PARTS] = 1;
    __vkFormatInfo twoParts{};
    // For a two-part format the request is ignored and the third argument comes back, so even ZERO
    // gives 3 when the component asked about is alpha. This is what makes the two-part descriptor
    // keep its identity swizzle.
    twoParts.words[__VK_FI_PARTS] = 2;
    struct Case {
        const __vkFormatInfo *info;
        VkComponentSwizzle s;
        uint32_t identity, expected;
    } const cases[] = {
        {&onePart, VK_COMPONENT_SWIZZLE_IDENTITY, 1, 1},
        {&onePart, VK_COMPONENT_SWIZZLE_ZERO, 1, 4},
        {&onePart, VK_COMPONENT_SWIZZLE_ONE, 1, 5},
        {&onePart, VK_COMPONENT_SWIZZLE_R, 1, 2},
        {&onePart, VK_COMPONENT_SWIZZLE_B, 1, 0},
        {&onePart, VK_COMPONENT_SWIZZLE_A, 1, 3},
        {&onePart, static_cast<VkComponentSwizzle>(42), 1, 4},
        {&twoParts, VK_COMPONENT_SWIZZLE_R, 1, 1},
        {&twoParts, VK_COMPONENT_SWIZZLE_ZERO, 3, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(varno5_helper_convertHwTxSwizzle(c.info, c.s, c.identity, bgra), c.expected)
            << c.s;
}

/* The R8_UNORM row of chips before VARNO5 keeps the value in
 * alpha; with the feature the table's own row is used. */
TEST(TextureRules, R8RowByGeneration) {
    qxsCHIP_FEATURE_RECORD row;
    std::memcpy(&row, qxChipFeatureTable(), sizeof row);
    // Clearing the flags makes the result depend on the single bit set below and not on what the
    // chip in the table happens to have.
    std::memset(row.flags, 0, sizeof row.flags);
    const varno5_texFormatEntry *old = varno5_helper_convertHwTxInfo(&row, VK_FORMAT_R8_UNORM);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->hwFormat, hw_tex_format_linear_level(1) | hw_tex_format_classic(1));
    // Swizzle code 3 takes red from the alpha channel, and code 5 makes alpha the constant one, so
    // a shader still sees the value in red and an opaque alpha.
    EXPECT_EQ(old->swizzle[0], 3u);
    EXPECT_EQ(old->swizzle[3], 5u);
    icdtest::hwSetFeature(&row, HW_FEATURE_VARNO5, true);
    const varno5_texFormatEntry *now = varno5_helper_convertHwTxInfo(&row, VK_FORMAT_R8_UNORM);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->hwFormat, hw_tex_format_linear_level(1) | hw_tex_format_new(0x21));
    // A format without a row gives null, and the converters turn this into
    // VK_ERROR_FORMAT_NOT_SUPPORTED.
    EXPECT_EQ(varno5_helper_convertHwTxInfo(&row, VK_FORMAT_R4G4_UNORM_PACK8), nullptr);
}

// Code 0 means that there is no image format for the compiler, as for undefined, depth and
// compressed formats. It is not an error value, so a caller has to treat 0 as its own case.
TEST(TextureRules, CompilerImageFormats) {
    struct Case {
        VkFormat format;
        uint32_t code;
    } const cases[] = {
        {VK_FORMAT_UNDEFINED, 0},
        {VK_FORMAT_R32G32B32A32_SFLOAT, 1},
        {VK_FORMAT_R16G16B16A16_SFLOAT, 13},
        {VK_FORMAT_R16_SNORM, 32},
        {VK_FORMAT_B8G8R8A8_UNORM, 33},
        {VK_FORMAT_R8G8B8A8_UNORM, 34},
        {VK_FORMAT_A8B8G8R8_UNORM_PACK32, 52}, /* its own row before the alternative */
        {VK_FORMAT_A8B8G8R8_SNORM_PACK32, 35}, /* only an alternative */
        {VK_FORMAT_A2B10G10R10_UINT_PACK32, 57},
        {VK_FORMAT_D16_UNORM, 0},
        {VK_FORMAT_ASTC_4x4_UNORM_BLOCK, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(varno5_toTscFormat(c.format), c.code) << c.format;
}

/* Bits 0-3 of every image format word are log2 of the bytes per texel of
 * its format (per part for the two-part formats), from the format records
 * the registry's block sizes made. */
TEST(TextureRules, ImageWordsCarryTexelSize) {
    const Registry reg;
    // Stops here when the registry could not be read; otherwise each lookup below would fail and
    // hide the real reason.
    ASSERT_FALSE(reg.blockBytes.empty()) << "the Vulkan registry is missing";
    uint32_t seen = 0;
    // Starts at 1, since format 0 is VK_FORMAT_UNDEFINED. Formats without an image word are passed
    // over and not counted.
    for (uint32_t f = 1; f < __VK_CORE_FORMAT_COUNT; ++f) {
        const uint32_t word = varno5_imageFormatWord(f);
        if (word == 0)
            continue;
        ++seen;
        uint32_t bytes;
        // The Vulkan core formats end at 184. Numbers from 185 on belong to the driver, so the
        // registry does not know them and their size comes from the driver's own record.
        if (f < 185) {
            ASSERT_EQ(reg.blockBytes.count(f), 1u) << f;
            bytes = reg.blockBytes.at(f);
        } else {
            /* Private formats: the record's size of one part. */
            const __vkFormatInfo &info = __vkCoreFormatDefaults[f];
            // The bits of the whole texel are divided by 8 and then by the number of parts: 128
            // bits in two parts give 8 bytes, so the word's field must be 3. The max() guards
            // against a record with 0 parts.
            bytes = info.words[__VK_FI_BITS] / 8 / std::max(info.words[__VK_FI_PARTS], 1u);
        }
        EXPECT_EQ(1u << hw_storage_format_texel_log2_get(word), bytes) << "format " << f;
    }
    // Pins the number of formats that have an image word. Adding or removing one has to be matched
    // here, so a row that gets lost does not go unnoticed.
    EXPECT_EQ(seen, 59u);
}

/* The simulated GPU reads an image format word the driver writes as a
 * format of the same memory layout (the same word), whatever the tiling
 * bits beside it; a word it cannot execute reads as 0, never as another
 * layout. */
TEST(TextureRules, SimulatorReadsImageWordsAsWritten) {
    uint32_t executed = 0;
    for (uint32_t f = 1; f < __VK_CORE_FORMAT_COUNT; ++f) {
        const uint32_t word = varno5_imageFormatWord(f);
        if (word == 0)
            continue;
        // Runs each word untiled and with each of the two tiling bits, since these are set in the
        // same word and must not change the format that is read.
        for (const uint32_t tiling : {0u, HW_IMAGE_FORMAT_TILED, HW_IMAGE_FORMAT_SUPER_TILED}) {
            const uint32_t read =
                kal_shader_core_format_of_word(word | HW_IMAGE_FORMAT_FLAG | tiling);
            // A 0 means that the simulator does not execute this word, which is allowed. Any other
            // answer must lead back to the same word, but not necessarily to the same format
            // number, as two formats may share a layout.
            if (read == 0)
                continue;
            ++executed;
            EXPECT_EQ(varno5_imageFormatWord(read), word) << "format " << f << " read as " << read;
        }
    }
    // Without this, a simulator that answered 0 for each word would pass, because the comparison
    // would never run.
    EXPECT_GT(executed, 0u);
}

/* The texture table against Vulkan's mandatory format support: every
 * format that must be sampled (optimal tiling) has a row for the format it
 * is stored as, every uniform texel buffer format a row of its own, and
 * every storage image or storage texel buffer format an image format word.
 * Uniform texel buffers of the 128-bit formats have no texture row: they
 * are read through image loads (a storage word and a patch function).
 * Rows are looked up on a chip of the varno5 generation. */
TEST(TextureRules, MandatoryFormatsHaveRows) {
    std::ifstream csv(ICDCORE_VULKAN_DIR "/mandatory-formats.csv");
    ASSERT_TRUE(csv.good()) << "mandatory-formats.csv is missing";
    qxsCHIP_FEATURE_RECORD row;
    std::memcpy(&row, qxChipFeatureTable(), sizeof row);
    // The other flags stay as the chip has them; only the generation bit is forced on, so that
    // rows which depend on it are looked up in their newer form.
    icdtest::hwSetFeature(&row, HW_FEATURE_VARNO5, true);
    const Registry reg;
    std::string line;
    int checked = 0;
    while (std::getline(csv, line)) {
        // Skips blank lines, comment lines and the header. A data line has three columns: the
        // format name, the features for optimal tiling and the features for buffers. The two
        // feature lists are separated inside by a vertical bar.
        if (line.empty() || line[0] == '#' || line.rfind("format,", 0) == 0)
            continue;
        std::stringstream ss(line);
        std::string name, optimal, buffer;
        std::getline(ss, name, ',');
        std::getline(ss, optimal, ',');
        std::getline(ss, buffer, ',');
        ASSERT_EQ(reg.value.count(name), 1u) << name;
        const uint32_t f = reg.value.at(name);
        // The core table is indexed by the format number on the next step, so a larger number has
        // to leave the loop before that.
        if (f >= __VK_CORE_FORMAT_COUNT)
            continue; /* YCbCr and extension formats: none is mandatory here */
        const uint32_t resident = __vkCoreFormatDefaults[f].words[__VK_FI_STORAGE];
        // Compares whole items of the list. A plain substring search would also accept a longer
        // feature name that contains the one asked for.
        auto has = [](const std::string &list, const char *feature) {
            std::stringstream s(list);
            std::string item;
            while (std::getline(s, item, '|'))
                if (item == feature)
                    return true;
            return false;
        };
        // Looked up by the stored format, as a sampled image may be kept in another format than
        // its own. A texel buffer below is looked up by its own format, because its bytes are laid
        // out by the application and cannot be converted.
        if (has(optimal, "SAMPLED")) {
            EXPECT_NE(varno5_helper_convertHwTxInfo(&row, resident), nullptr) << name;
            ++checked;
        }
        if (has(buffer, "UTB")) {
            /* A texture row, or (the 128-bit formats) a storage word and a
             * patch function that fetches texels through image loads. */
            const bool row128 =
                varno5_imageFormatWord(f) != 0 &&
                varno5_helper_patchFuc(f, VARNO5_PATCH_TEXLD_WITH_IMGLD, VK_IMAGE_VIEW_TYPE_2D,
                                       nullptr, nullptr, nullptr, 0) != nullptr;
            EXPECT_TRUE(varno5_helper_convertHwTxInfo(&row, f) != nullptr || row128) << name;
        }
        // One of the two words is enough, since a storage descriptor uses the view's own format or
        // the stored one, depending on a feature bit.
        if (has(optimal, "STORAGE")) {
            EXPECT_NE(varno5_imageFormatWord(resident) | varno5_imageFormatWord(f), 0u) << name;
        }
        if (has(buffer, "STB")) {
            EXPECT_NE(varno5_imageFormatWord(f), 0u) << name;
        }
    }
    // Shows that the file was really read: with a changed column order or separator no feature
    // would match, and the loop would pass without a single check.
    EXPECT_GT(checked, 40);
}

/* The helper table picks the classic or Ext converter by feature 0x230.2,
 * the older generations' register converters before the varno5
 * generation (varno3 with features 0x215.1 and 0x217.0, else varno2), and
 * the linear copy of the BLT engine or of the resolve engine. */
TEST(TextureRules, HelperTableSlot) {
    qxsCHIP_FEATURE_RECORD row;
    std::memcpy(&row, qxChipFeatureTable(), sizeof row);
    // Starts from a chip without features. The bits are then added one at a time and stay set, so
    // each later step also shows which choice wins over the ones before it.
    std::memset(row.flags, 0, sizeof row.flags);
    varno5_helperTable t;
    varno5_selectHelperTable(&row, &t);
    EXPECT_EQ(t.convertHwTxDesc, &varno2_helper_convertHwTxDesc);
    EXPECT_EQ(t.setSamplerStates, &varno2_helper_setSamplerStates);
    EXPECT_EQ(t.copyMemory, &varno2_helper_copyMemory);
    // This bit alone changes nothing in the texture converter; the varno3 functions are chosen
    // only together with the one set next.
    icdtest::hwSetFeature(&row, HW_FEATURE_VARNO3, true);
    varno5_selectHelperTable(&row, &t);
    EXPECT_EQ(t.convertHwTxDesc, &varno2_helper_convertHwTxDesc);
    icdtest::hwSetFeature(&row, HW_FEATURE_TEXTURE_DESC_V3, true);
    varno5_selectHelperTable(&row, &t);
    EXPECT_EQ(t.convertHwTxDesc, &varno3_helper_convertHwTxDesc);
    EXPECT_EQ(t.setSamplerStates, &varno3_helper_setSamplerStates);
    // The linear copy depends on the BLT engine and not on the texture generation: it changes here
    // while the texture functions are still those of varno3.
    icdtest::hwSetFeature(&row, HW_FEATURE_BLT_ENGINE, true);
    varno5_selectHelperTable(&row, &t);
    EXPECT_EQ(t.copyMemory, &varno5_helper_copyMemory);
    // Overrides the varno3 choice although its two bits are still set, so the newest generation
    // has to be tested first when the table is filled.
    icdtest::hwSetFeature(&row, HW_FEATURE_VARNO5, true);
    varno5_selectHelperTable(&row, &t);
    EXPECT_EQ(t.convertHwTxDesc, &varno5_helper_convertHwTxDesc);
    icdtest::hwSetFeature(&row, HW_FEATURE_TEXTURE_DESC_EXT, true);
    varno5_selectHelperTable(&row, &t);
    EXPECT_EQ(t.convertHwTxDesc, &varno5_helper_convertHwTxDescExt);
}

/* The older generations: register values instead of descriptor blocks. */
class OlderTexture : public TextureDesc {
  protected:
    // The base has set the varno5 bit and bound the chip table before this bit is cleared. The
    // tests here therefore call the varno2 and varno3 functions by name and do not go through the
    // bound table.
    void SetUp() override {
        TextureDesc::SetUp();
        icdtest::hwSetFeature(&row, HW_FEATURE_VARNO5, false);
        // With this bit off, the converters report the linear-level workaround, which the R8 test
        // expects in its record.
        icdtest::hwSetFeature(&row, HW_FEATURE_NO_LINEAR_LEVEL_WA, false);
    }
};

/* Loads of a stream as (register, value); a multi-register load gives one
 * pair per register, its filler none. */
std::vector<std::pair<uint32_t, uint32_t>> loadsOf(const uint32_t *w, size_t n) {
    // Flattens a command stream, so that a test need not care how the registers were grouped into
    // loads: a load of three registers from address A gives A, A + 1 and A + 2 with their values.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = 0; i < n;) {
        // The header has the register count in bits 16 to 25 and the opcode in its top five bits,
        // where 1 is a state load. Another opcode fails the check, since its length could not be
        // worked out this way.
        const uint32_t count = w[i] >> 16 & 0x3FFu;
        EXPECT_EQ(w[i] >> 27, 1u) << "word " << i;
        for (uint32_t k = 0; k < count; ++k)
            out.emplace_back(hw_cmd_load_state_address_get(w[i]) + k, w[i + 1 + k]);
        // Commands begin on an even word. A load of one register takes a header and one value,
        // which is even; a load of two would take three words and gets a filler, so the step is
        // four.
        i += 1 + count + (count % 2 == 0 ? 1 : 0);
    }
    return out;
}

TEST_F(OlderTexture, ImageViewRegisters) {
    /* A 64 x 32 RGBA8 view of levels 1-2 of a three-level image. */
    __vkImage *img = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 3);
    // The view leaves out level 0, so the size registers must describe level 1, which is 32 x 16,
    // and the first level address must be that of image level 1.
    __vkImageView *v = view(img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_VIEW_TYPE_2D,
                            {VK_IMAGE_ASPECT_COLOR_BIT, 1, 2, 0, 1});
    // Both generations write the same array of unit registers, so most checks are shared. They
    // differ in where the size logarithms go and in their number format.
    for (uint32_t gen : {2u, 3u}) {
        SCOPED_TRACE(gen);
        HwTxDesc tx[2] = {};
        ASSERT_EQ((gen == 2 ? varno2_helper_convertHwTxDesc
                            : varno3_helper_convertHwTxDesc)(dev(), v, nullptr, tx),
                  VK_SUCCESS);
        EXPECT_EQ(tx[0].memory, VK_NULL_HANDLE) << "no descriptor block";
        const uint32_t *t = tx[0].unitRegs;
        const __vkImageLevel &l1 = img->levels[1], &l2 = img->levels[2];
        EXPECT_EQ(t[VARNO2_TX_LEVEL0], imageBase(img) + l1.levelOffset);
        EXPECT_EQ(t[VARNO2_TX_LEVEL0 + 1], imageBase(img) + l2.levelOffset);
        EXPECT_EQ(t[VARNO2_TX_LEVEL0 + 2], 0u);
        // The field holds the highest level and not the number of levels: two levels give 1.
        EXPECT_EQ(t[VARNO2_TX_T41C0], hw_tx_compare_max_level(1)) << "two levels";
        EXPECT_EQ(t[VARNO2_TX_T4020], hw_tx_size_height(16) | hw_tx_size_width(32));
        EXPECT_EQ(t[VARNO2_TX_T4480], static_cast<uint32_t>(l1.sliceSize));
        EXPECT_EQ(hw_tx_stride_pitch_get(t[VARNO2_TX_T40A0]), l1.rowPitch);
        EXPECT_EQ(hw_tx_control_type_get(t[VARNO2_TX_T4000]), 2u) << "2D";
        EXPECT_EQ(hw_tx_layout_valid_get(t[VARNO2_TX_T40E0]), 1u);
        const uint32_t log2Size = t[VARNO2_TX_T4040];
        if (gen == 2) {
            /* log2 32 = 5 and log2 16 = 4 in 5.5 fixed point. */
            EXPECT_EQ(hw_tx_log2_size_log2_width_get(log2Size), 5u << 5);
            EXPECT_EQ(hw_tx_log2_size_log2_height_get(log2Size), 4u << 5);
            EXPECT_EQ(t[VARNO2_TX_T40C0], hw_tx_depth_count(1)) << "depth 1, log2 0";
            EXPECT_EQ(t[VARNO2_TX_T4400], 0u);
        } else {
            // varno3 leaves the logarithm fields of the older register at 0 and puts the values in
            // the extension register, in 8.8 instead of 5.5: 5 becomes 5 << 8 and not 5 << 5.
            EXPECT_EQ(hw_tx_log2_size_log2_width_get(log2Size), 0u);
            EXPECT_EQ(hw_tx_log2_size_log2_height_get(log2Size), 0u);
            EXPECT_EQ(t[VARNO2_TX_T4400], hw_tx_control_ext_log2_height(4u << 8) |
                                              hw_tx_control_ext_log2_width(5u << 8))
                << "8.8 log2";
            EXPECT_EQ(tx[0].width, 32u);
            EXPECT_EQ(tx[0].height, 16u);
        }
    }
}

TEST_F(OlderTexture, R8AndBufferViewShapes) {
    /* R8_UNORM before feature 0x217.5 samples the alpha-stored row. */
    __vkImage *img = image(VK_FORMAT_R8_UNORM, 16, 16);
    HwTxDesc tx[2] = {};
    ASSERT_EQ(varno2_helper_convertHwTxDesc(
                  dev(), view(img, VK_FORMAT_R8_UNORM, VK_IMAGE_VIEW_TYPE_2D), nullptr, tx),
              VK_SUCCESS);
    EXPECT_EQ(hw_tx_control_format_get(tx[0].unitRegs[VARNO2_TX_T4000]), 1u)
        << "classic code 1 of the alpha-stored row";
    EXPECT_EQ(tx[0].linearLevelWa, 1u);
    EXPECT_EQ(hw_tx_layout_swizzle_r_get(tx[0].unitRegs[VARNO2_TX_T40E0]), VARNO5_SWIZZLE_A)
        << "red from alpha";

    /* 10000 R8 texels: 8192 wide, 2 high; the strides of each generation. */
    __vkBufferView *bv = bufferView(VK_FORMAT_R8_UNORM, 10000, 0, VK_WHOLE_SIZE);
    for (uint32_t gen : {2u, 3u}) {
        SCOPED_TRACE(gen);
        // These generations give 10000 texels the shape 8192 x 2, while the varno5 rule would look
        // for a divisor and take 5000 x 2. The slice register keeps the true length of 10000
        // bytes.
        ASSERT_EQ((gen == 2 ? varno2_helper_convertHwTxDesc
                            : varno3_helper_convertHwTxDesc)(dev(), nullptr, bv, tx),
                  VK_SUCCESS);
        const uint32_t *t = tx[0].unitRegs;
        EXPECT_EQ(t[VARNO2_TX_T4020], hw_tx_size_height(2) | hw_tx_size_width(8192));
        EXPECT_EQ(hw_tx_control_tiling_get(t[VARNO2_TX_T4000]), HW_TX_CONTROL_TILING_LINEAR);
        EXPECT_EQ(t[VARNO2_TX_T41C0], 0u);
        // For 8-bit texels both stride rules meet: 8 bits x 1024 and a row of 8192 texels of one
        // byte are both 8192. The 32-bit buffer below tells them apart.
        EXPECT_EQ(t[VARNO2_TX_T40A0], 8192u);
        EXPECT_EQ(t[VARNO2_TX_T4480], 10000u);
        const __vkBuffer *buf = reinterpret_cast<const __vkBuffer *>(bv->createInfo.buffer);
        EXPECT_EQ(t[VARNO2_TX_LEVEL0],
                  static_cast<uint32_t>(buf->memory->gpuAddress + buf->memoryOffset));
    }
    /* 32-bit texels: the varno2 stride is bits x 1024, varno3 the row. */
    __vkBufferView *wide = bufferView(VK_FORMAT_R32_UINT, 400, 0, VK_WHOLE_SIZE);
    ASSERT_EQ(varno2_helper_convertHwTxDesc(dev(), nullptr, wide, tx), VK_SUCCESS);
    EXPECT_EQ(tx[0].unitRegs[VARNO2_TX_T40A0], 32768u);
    ASSERT_EQ(varno3_helper_convertHwTxDesc(dev(), nullptr, wide, tx), VK_SUCCESS);
    EXPECT_EQ(tx[0].unitRegs[VARNO2_TX_T40A0], 400u);
}

// Signed 5.5 fixed point in ten bits: the value times 32, cut off and clamped to -512 to 511. So
// 0.03 x 32 = 0.96 becomes 0, 2.5 becomes 80, and -1.0 becomes -32, which is 0x3E0 in ten bits.
// 16.0 would be 512 and wrap to the most negative code, so it is clamped to 511.
TEST(OlderSampler, LodCodes) {
    struct Case {
        float f;
        uint32_t code;
    } const cases[] = {
        {0.0f, 0},      {0.03f, 0},     {0.0625f, 2},     {1.0f, 32},
        {-1.0f, 0x3E0}, {2.5f, 80},     {15.96875f, 511}, {16.0f, 511},
        {-16.0f, 512},  {1000.0f, 511}, {0.5f, 16},       {-0.5f, 0x3F0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(varno2_lodFixed(c.f), c.code) << c.f;
}

TEST(OlderSampler, Words) {
    VkSamplerCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    ci.magFilter = VK_FILTER_LINEAR;
    ci.minFilter = VK_FILTER_NEAREST;
    ci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    ci.addressModeU = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    ci.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    // Bias, minimum and maximum differ from each other, so that exchanged fields are noticed. The
    // negative minimum tests the clamp to 0, and the anisotropy of 7.6 tests the rounding, which
    // adds a half before it cuts off.
    ci.mipLodBias = 1.0f;
    ci.minLod = -2.0f;
    ci.maxLod = 4.0f;
    ci.compareEnable = VK_TRUE;
    ci.compareOp = VK_COMPARE_OP_LESS;
    ci.anisotropyEnable = VK_TRUE;
    ci.maxAnisotropy = 7.6f;
    HwSampler s{};
    varno2_helper_convertHwSampler(nullptr, &ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, &s);
    /* A MIRROR_CLAMP_TO_EDGE W with linear filters: every filter nearest. */
    /* Codes: address mirrored repeat 1, clamp to border 3, edge clamp 2;
     * filters nearest 1, linear 2. */
    const uint32_t control = hw_tx_control_address_u(1) | hw_tx_control_address_v(3) |
                             hw_tx_control_min_filter(1) | hw_tx_control_mip_filter(1) |
                             hw_tx_control_mag_filter(1);
    // The older generations keep their ready-made register words in the sampler's reserved array.
    // The index names differ between varno2 and varno3, so the same record must not be read with
    // the other generation's names.
    EXPECT_EQ(s.reserved[VARNO2_SAMPLER_CONTROL], control);
    /* Levels of detail in 5.5 fixed point: max 4.0, min 0 (clamped), bias 1.0. */
    EXPECT_EQ(s.reserved[VARNO2_SAMPLER_LOD], hw_tx_lod_biased(1) | hw_tx_lod_max(4u << 5) |
                                                  hw_tx_lod_min(0) | hw_tx_lod_level_bias(1u << 5));
    EXPECT_EQ(s.reserved[VARNO2_SAMPLER_COMPARE],
              hw_tx_compare_op(2) | hw_tx_compare_depth_compare(1) | hw_tx_compare_enable(1))
        << "LESS is code 2";
    EXPECT_EQ(s.reserved[VARNO2_SAMPLER_ADDRESS_W], hw_tx_depth_address_w(2))
        << "W mirror clamp is 2";
    EXPECT_EQ(s.reserved[VARNO2_SAMPLER_ANISOTROPY], 3u << 5) << "log2 of trunc(8.1) in 5.5";
    varno3_helper_convertHwSampler(nullptr, &ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, &s);
    // The address and filter codes are the same as on varno2; varno3 adds its extended bit to
    // them.
    EXPECT_EQ(s.reserved[VARNO3_SAMPLER_CONTROL], control | hw_tx_control_extended(1));
    /* 8.8 fixed point on varno3. */
    EXPECT_EQ(s.reserved[VARNO3_SAMPLER_LOD_RANGE],
              hw_tx_lod_range_max(4u << 8) | hw_tx_lod_range_min(0));
    EXPECT_EQ(s.reserved[VARNO3_SAMPLER_LOD_BIAS],
              hw_tx_lod_bias_value(1u << 8) | hw_tx_lod_bias_enable(1));
    EXPECT_EQ(s.reserved[VARNO3_SAMPLER_ANISOTROPY], hw_tx_anisotropy_log2(3u << 8));
    /* Without the mirror clamp the filters stay; MIN reduction forces them. */
    ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    // The first row shows the filters as requested: nearest is 1 and linear is 2. With a minimum
    // or maximum reduction, mip and magnification drop to nearest as well, although the create
    // info still asks for linear.
    struct FilterCase {
        VkSamplerReductionMode reduction;
        uint32_t min, mip, mag;
    } const filters[] = {{VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, 1, 2, 2},
                         {VK_SAMPLER_REDUCTION_MODE_MIN, 1, 1, 1},
                         {VK_SAMPLER_REDUCTION_MODE_MAX, 1, 1, 1}};
    for (const FilterCase &f : filters) {
        SCOPED_TRACE(f.reduction);
        varno2_helper_convertHwSampler(nullptr, &ci, f.reduction, &s);
        const uint32_t c = s.reserved[VARNO2_SAMPLER_CONTROL];
        EXPECT_EQ(hw_tx_control_min_filter_get(c), f.min);
        EXPECT_EQ(hw_tx_control_mip_filter_get(c), f.mip);
        EXPECT_EQ(hw_tx_control_mag_filter_get(c), f.mag);
    }
}

TEST_F(OlderTexture, StateLoadOrder) {
    HwTxDesc tx{};
    // Register i gets 0x100 x (i + 1), so each value is different and its low byte is free. The
    // sampler words are 1 to 6, so where a register combines a texture word with a sampler word,
    // both can be read from the result, as in 0x100 | 1.
    for (uint32_t i = 0; i < VARNO5_TX_UNIT_REGS; ++i)
        tx.unitRegs[i] = 0x100u * (i + 1);
    HwSampler s{};
    for (uint32_t i = 0; i < 6; ++i)
        s.reserved[i] = 1u + i;
    /* The writers read only the command buffer's device. */
    std::unique_ptr<__vkCommandBuffer> cmd(new __vkCommandBuffer{});
    cmd->device = dev();
    __vkCommandBuffer *c = cmd.get();
    const uint32_t u = 3;
    const auto r = [&](uint32_t i) { return 0x100u * (i + 1); };
    for (uint32_t gen : {2u, 3u}) {
        SCOPED_TRACE(gen);
        // The pattern behind the written words stays in place if the writer keeps to its count;
        // the last check looks at the first word after the end.
        std::vector<uint32_t> words(80, 0xA5A5A5A5u);
        uint32_t *cursor = words.data();
        (gen == 2 ? varno2_helper_setSamplerStates : varno3_helper_setSamplerStates)(
            c, &cursor, nullptr, 0, &tx, &s, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, u, 0x12345);
        const size_t n = static_cast<size_t>(cursor - words.data());
        /* Unit 3 has no texture-mode register (TX_UNIT_MODE + 3 is the
         * attribute map): its states are two words (one load) short of the
         * most. */
        EXPECT_EQ(n, (gen == 2 ? VARNO2_SAMPLER_STATE_WORDS : VARNO3_SAMPLER_STATE_WORDS) - 2u);
        // The loads up to here are common to both generations and come first; the rest depends on
        // the generation. The comparison is of ordered lists, so a changed order fails as well as
        // a changed value.
        std::vector<std::pair<uint32_t, uint32_t>> want = {
            {HW_TX_CONTROL + u, r(VARNO2_TX_T4000) | 1}, {HW_TX_LAYOUT + u, r(VARNO2_TX_T40E0)},
            {HW_TX_INTEGER_EXT + u, r(VARNO2_TX_T41E0)}, {HW_TX_SAMPLE + u, r(VARNO2_TX_T44A0)},
            {HW_TX_SLICE + u, r(VARNO2_TX_T4480)},       {HW_TX_SIZE + u, r(VARNO2_TX_T4020)},
            {HW_TX_LOG2_SIZE + u, r(VARNO2_TX_T4040)}};
        if (gen == 2) {
            want.insert(want.end(), {{HW_TX_DEPTH + u, r(VARNO2_TX_T40C0) | 4},
                                     {HW_TX_LOD + u, 2},
                                     {HW_TX_COMPARE + u, r(VARNO2_TX_T41C0) | 3}});
        } else {
            want.insert(want.end(), {{HW_TX_CONTROL_EXT + u, r(VARNO2_TX_T4400)},
                                     {HW_TX_ANISOTROPY + u, 6},
                                     {HW_TX_DEPTH + u, r(VARNO2_TX_T40C0) | 5},
                                     {HW_TX_CONTROL_EXT2 + u, r(VARNO2_TX_T4420)},
                                     {HW_TX_LOD_RANGE + u, 2},
                                     {HW_TX_LOD_BIAS + u, 3},
                                     {HW_TX_COMPARE + u, r(VARNO2_TX_T41C0) | 4}});
        }
        // A unit has a window of 16 address registers, of which 14 are loaded, so unit 3 starts 48
        // registers above the first one.
        for (uint32_t j = 0; j < 14; ++j)
            want.emplace_back(HW_TX_LEVEL_ADDRESS + 16 * u + j, r(VARNO2_TX_LEVEL0 + j));
        want.emplace_back(HW_TX_STRIDE + u, r(VARNO2_TX_T40A0));
        // One unit register supplies the four ASTC registers, since the value is the same for all
        // of them.
        for (uint32_t reg : {HW_TX_ASTC0, HW_TX_ASTC1, HW_TX_ASTC2, HW_TX_ASTC3})
            want.emplace_back(reg + u, r(VARNO2_TX_ASTC));
        EXPECT_EQ(loadsOf(words.data(), n), want);
        EXPECT_EQ(words[n], 0xA5A5A5A5u) << "wrote past its words";
    }
}

/* Every unit's states load texture registers only, the mode register of
 * units 0 to 2 first: a unit's mode word once landed on the attribute map
 * (units 3 to 6) and from unit 19 on the compute registers, up to the
 * launch register at unit 27. */
TEST_F(OlderTexture, UnitStatesLoadOnlyTextureRegisters) {
    HwTxDesc tx{};
    HwSampler s{};
    std::unique_ptr<__vkCommandBuffer> cmd(new __vkCommandBuffer{});
    cmd->device = dev();
    // Goes through every unit that has a control register. A wrong range for one register would
    // show only at high unit numbers, where base plus unit reaches registers of another engine.
    for (uint32_t gen : {2u, 3u})
        for (uint32_t u = 0; u < HW_TX_CONTROL__COUNT; ++u) {
            SCOPED_TRACE(gen);
            SCOPED_TRACE(u);
            std::vector<uint32_t> words(80, 0);
            uint32_t *cursor = words.data();
            (gen == 2 ? varno2_helper_setSamplerStates : varno3_helper_setSamplerStates)(
                cmd.get(), &cursor, nullptr, 1, &tx, &s, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, u,
                0);
            const auto loads = loadsOf(words.data(), static_cast<size_t>(cursor - words.data()));
            ASSERT_FALSE(loads.empty());
            // The two conditions must agree in both directions: a unit that has a mode register
            // loads it first, and a unit beyond that range must not begin with such an address.
            EXPECT_EQ(loads.front().first == HW_TX_UNIT_MODE + u, u < HW_TX_UNIT_MODE__COUNT);
            for (const auto &load : loads) {
                // The register is looked up by its address and must be known and belong to the
                // texture engine. As loadsOf() splits multi-register loads, a load that starts in
                // the right range but runs out of it is caught too.
                const hw_reg_desc *named = hw_reg_find(load.first);
                ASSERT_NE(named, nullptr) << std::hex << load.first;
                EXPECT_STREQ(named->engine, "TX") << named->name;
            }
        }
}

} // namespace

namespace {

/* The texture source of a compute blit on these generations: one image
 * level sampled through the unit of the program's first sampler, the
 * register values worked out by hand from the level's shape. */
TEST_F(OlderTexture, BlitSourceUnitRegisters) {
    __vkImage *src = image(VK_FORMAT_R8G8B8A8_UNORM, 64, 32, 3);
    __vkImage *dst = image(VK_FORMAT_R8G8B8A8_UNORM, 40, 24);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    std::unique_ptr<__vkCommandBuffer> cmd(new __vkCommandBuffer{});
    cmd->device = dev();
    varno5_computeBlitSlot slot{};
    slot.resources[VARNO5_BLIT_RES_SAMPLER0] = {1, 2}; /* unit 2 */
    __vkTransferLocation s{}, d{};
    s.kind = d.kind = __VK_TRANSFER_IMAGE;
    s.image = src;
    d.image = dst;
    s.aspectMask = d.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // Level 1 of the source is 32 x 16 and the copied rectangle is smaller and not at the origin,
    // so that level size, rectangle size and offset cannot be mistaken for one another.
    s.mipLevel = 1;
    s.x = 3;
    s.y = 2;
    s.width = 20;
    s.height = 10;
    s.depth = d.depth = 1;
    d.width = 20;
    d.height = 10;
    varno5_blitParams params{};
    params.writeMask = 15;
    params.srcFormat = params.dstFormat = VK_FORMAT_R8G8B8A8_UNORM;
    // Filled with a pattern, so the word behind the last load shows whether the writer went too
    // far.
    std::vector<uint32_t> words(96, 0xA5A5A5A5u);
    uint32_t *cursor = words.data();
    ASSERT_EQ(varno2_program_blit_src_tex(cmd.get(), &slot, &cursor, &s, &d, VK_FILTER_LINEAR, 0,
                                          &params),
              VK_SUCCESS);
    const __vkImageLevel &lv = src->levels[1];
    const uint32_t base =
        static_cast<uint32_t>(src->memory->gpuAddress + src->bindOffset + lv.levelOffset);
    const uint32_t sub = src->tilingSubMode;
    /* Level 1 is 32 x 16: log2 5 and 4 in 5.5 fixed point; the format
     * word has classic code 9 and the linear-level bit. Edge clamping,
     * linear filters, no mip filter, the identity swizzle. */
    constexpr uint32_t kClamp = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, kLinear = 2;
    const uint32_t identity = hw_tx_layout_swizzle_r(HW_TX_LAYOUT_SWIZZLE_R_SOURCE_RED) |
                              hw_tx_layout_swizzle_g(HW_TX_LAYOUT_SWIZZLE_R_SOURCE_GREEN) |
                              hw_tx_layout_swizzle_b(HW_TX_LAYOUT_SWIZZLE_R_SOURCE_BLUE) |
                              hw_tx_layout_swizzle_a(HW_TX_LAYOUT_SWIZZLE_R_SOURCE_ALPHA);
    // In contrast to a view's states, a single level address is loaded and the highest level is 0:
    // the blit samples exactly the level it was given, which the unit sees as its level 0.
    const std::vector<std::pair<uint32_t, uint32_t>> want = {
        {HW_TX_UNIT_MODE + 2, 0},
        {HW_TX_CONTROL + 2, hw_tx_control_format(9) | hw_tx_control_extended(1) |
                                hw_tx_control_address_u(kClamp) | hw_tx_control_address_v(kClamp) |
                                hw_tx_control_min_filter(kLinear) |
                                hw_tx_control_mag_filter(kLinear) | hw_tx_control_type(2)},
        {HW_TX_LAYOUT + 2, identity | hw_tx_layout_sub_mode(sub)},
        {HW_TX_INTEGER_EXT + 2, 0},
        {HW_TX_SAMPLE + 2, 0},
        {HW_TX_SLICE + 2, static_cast<uint32_t>(lv.sliceSize)},
        {HW_TX_SIZE + 2, hw_tx_size_height(16) | hw_tx_size_width(32)},
        {HW_TX_LOG2_SIZE + 2, hw_tx_log2_size_log2_height(4u << 5) |
                                  hw_tx_log2_size_log2_width(5u << 5) |
                                  hw_tx_log2_size_linear_level(1)},
        {HW_TX_DEPTH + 2, hw_tx_depth_count(1) | hw_tx_depth_address_w(kClamp)},
        {HW_TX_LOD + 2, HW_TX_LOD_MAX__MASK},
        {HW_TX_COMPARE + 2, hw_tx_compare_depth_compare(1)},
        {HW_TX_LEVEL_ADDRESS + HW_TX_LEVEL_STRIDE * 2, base},
        {HW_TX_STRIDE + 2, hw_tx_stride_pitch(static_cast<uint32_t>(lv.rowPitch))}};
    const size_t n = static_cast<size_t>(cursor - words.data());
    EXPECT_EQ(loadsOf(words.data(), n), want);
    EXPECT_EQ(words[n], 0xA5A5A5A5u) << "wrote past its words";
    // Besides the loads, the call fills in the parameters of the blit program: the offset is that
    // of the rectangle, but the size is the whole level's width of 32 and not the 20 texels
    // copied.
    EXPECT_EQ(params.srcOffset[0], 3);
    EXPECT_EQ(params.srcSize[0], 32u);

    /* A multisampled source (a resolve) is read sample by sample: the
     * unit's layout word carries the flag in bit 23, its extra word in
     * bit 3, as for any multisampled texture. */
    src->sampleCount = 4;
    std::fill(words.begin(), words.end(), 0xA5A5A5A5u);
    cursor = words.data();
    ASSERT_EQ(varno2_program_blit_src_tex(cmd.get(), &slot, &cursor, &s, &d, VK_FILTER_NEAREST, 0,
                                          &params),
              VK_SUCCESS);
    src->sampleCount = 1;
    // Collected by address because only two registers matter here and their order has been checked
    // above. A register that was not loaded reads as 0 from the map, which would fail the
    // comparisons below.
    std::map<uint32_t, uint32_t> loads;
    for (const auto &l : loadsOf(words.data(), static_cast<size_t>(cursor - words.data())))
        loads[l.first] = l.second;
    EXPECT_EQ(loads[HW_TX_LAYOUT + 2],
              identity | hw_tx_layout_multisample(1) | hw_tx_layout_sub_mode(sub));
    EXPECT_EQ(loads[HW_TX_SAMPLE + 2], hw_tx_sample_multisample(1));

    /* A buffer source is flushed from the texture cache first; a format
     * without a texture row is refused with nothing written. */
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = 8192;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer b = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateBuffer(device, &bi, nullptr, &b), VK_SUCCESS);
    buffers.push_back(b);
    ASSERT_EQ(__vk_BindBufferMemory(device, b, bindMemory(8192), 0), VK_SUCCESS);
    __vkTransferLocation from{};
    from.kind = __VK_TRANSFER_BUFFER;
    from.buffer = __vk_FromHandle<__vkBuffer>(b);
    from.offset = 256;
    cursor = words.data();
    ASSERT_EQ(varno2_program_blit_src_tex(cmd.get(), &slot, &cursor, &from, &d, VK_FILTER_NEAREST,
                                          0, &params),
              VK_SUCCESS);
    // On a chip with this feature the first flush has no pixel-engine bit, but the load is still
    // written, so the sequence has the same eight words either way.
    const uint32_t flush0 = varno5_feature(dev()->row3d, HW_FEATURE_BLT_MULTI_CORE) != 0
                                ? 0u
                                : hw_fe_cache_flush_pixel_engine(1);
    // The same token is given to the semaphore and to the stall that follows. The front end waits
    // for the pixel engine at this point, so the flushes are done before the texture reads begin.
    const uint32_t token = hw_fe_semaphore_target(HW_FE_SEMAPHORE_TARGET_PIXEL_ENGINE) |
                           hw_fe_semaphore_source(HW_FE_SEMAPHORE_SOURCE_FRONT_END);
    // Compared in written-out form, so that a difference names the register and field and not just
    // a number.
    EXPECT_EQ(icdtest::hwDescribeWords(std::vector<uint32_t>(words.begin(), words.begin() + 8)),
              icdtest::hwDescribeWords(std::vector<uint32_t>{
                  icdtest::loadOne(HW_FE_CACHE_FLUSH), flush0, icdtest::loadOne(HW_FE_CACHE_FLUSH),
                  hw_fe_cache_flush_texture(1), icdtest::loadOne(HW_FE_SEMAPHORE), token,
                  HW_CMD_STALL_HEADER, token}));
    EXPECT_EQ(params.srcSize[0], 20u) << "the destination's width for a row length of 0";
    // Only the format is changed, while the source is the image that worked before, so the refusal
    // can come from the missing texture row alone. The cursor must not move, or the caller would
    // submit a half-written state.
    params.srcFormat = VK_FORMAT_R64_UINT;
    std::fill(words.begin(), words.end(), 0xA5A5A5A5u);
    cursor = words.data();
    EXPECT_EQ(varno2_program_blit_src_tex(cmd.get(), &slot, &cursor, &s, &d, VK_FILTER_NEAREST, 0,
                                          &params),
              VK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(cursor, words.data());
}

} // namespace
