/* Sampler words, Ext sampler blocks, and the descriptors and patch flags of
 * image and buffer views, against values worked out here from the field
 * layouts; views and samplers leave no host or video memory behind. */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hw_stream.h"
#include "varno5_descriptor.h"
#include "varno5_view.h"
#include "vk_chip_table.h"
#include "vk_descriptor.h"
#include "vk_alloc_failure.h"
#include "vk_buffer.h"
#include "vk_image.h"
#include "vk_mem_test_util.h"
#include "vk_memory.h"
#include "vk_sampler.h"
#include "vk_view.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace varno5_view_test {

namespace {

using icdtest::hwDescribe;
using icdtest::setChipBit;

// The bit pattern of 1.0f, as the Ext sampler block holds it in each border colour word of float
// opaque white.
constexpr uint32_t kOne = 0x3F800000u;

/* Sets or clears a feature of a row copy. */
void setFeature(qxsCHIP_FEATURE_RECORD *row, enum hw_feature f, bool on) {
    // The lookup gives the byte and bit of the feature within the row. If it finds none, the row
    // is left as it was.
    unsigned byte = 0, bit = 0;
    if (icdtest::hwFeatureBit(f, &byte, &bit))
        setChipBit(row, byte, bit, on);
}

// Fills in defaults that show up in the expected words: compare op NEVER becomes hardware code 7
// even with comparison off, maxLod 1.0 becomes 0x100, and the zeroed border colour is float
// transparent black. Tests change the returned struct before they create the sampler.
VkSamplerCreateInfo samplerInfo(VkFilter mag, VkFilter min, VkSamplerMipmapMode mip,
                                VkSamplerAddressMode u, VkSamplerAddressMode v,
                                VkSamplerAddressMode w) {
    VkSamplerCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    ci.magFilter = mag;
    ci.minFilter = min;
    ci.mipmapMode = mip;
    ci.addressModeU = u;
    ci.addressModeV = v;
    ci.addressModeW = w;
    ci.maxAnisotropy = 1.0f;
    ci.compareOp = VK_COMPARE_OP_NEVER;
    ci.maxLod = 1.0f;
    return ci;
}

/* Classic control word from its fields (BASE always set). */
uint32_t control(bool linearFilter, uint32_t u, uint32_t v, uint32_t w, uint32_t min, uint32_t mip,
                 uint32_t mag, uint32_t cmpEnable, uint32_t cmp) {
    // The arguments are hardware codes, not Vulkan enum values. As the cases below use them,
    // addresses are 0 repeat, 1 mirrored repeat, 2 clamp to edge and 3 clamp to border; filters
    // are 1 nearest and 2 linear, and mip 0 means no mipmapping.
    return hw_sh_tx_control_base(1) | hw_sh_tx_control_linear_filter(linearFilter ? 1u : 0u) |
           hw_sh_tx_control_address_u(u) | hw_sh_tx_control_address_v(v) |
           hw_sh_tx_control_address_w(w) | hw_sh_tx_control_min(min) | hw_sh_tx_control_mip(mip) |
           hw_sh_tx_control_mag(mag) | hw_sh_tx_control_compare_enable(cmpEnable) |
           hw_sh_tx_control_compare_op(cmp);
}
/* Classic words by their fields. */
std::string controlFields(uint32_t v) {
    // The tests compare these strings instead of the raw words, so a mismatch is reported as field
    // text and not as two bare numbers.
    return hwDescribe(HW_SH_TX_CONTROL, v);
}
std::string borderFields(uint32_t v) {
    return hwDescribe(HW_SH_TX_BORDER, v);
}
std::string lodFields(uint32_t v) {
    return hwDescribe(HW_SH_TX_LOD, v);
}
std::string biasFields(uint32_t v) {
    return hwDescribe(HW_SH_TX_BIAS, v);
}
// Takes LODs already in fixed point with 8 fraction bits, so 0.5 is passed as 0x80 and 2.0 as
// 0x200.
uint32_t lodRange(uint32_t min, uint32_t max) {
    return hw_sh_tx_lod_min(min) | hw_sh_tx_lod_max(max);
}

// Fixture for samplers and views on the classic layout. Images, buffers and their memory are
// recorded in the lists and released in TearDown, while samplers and views belong to the test that
// creates them and must be destroyed there. Tests that need the Ext layout flip its feature bit in
// the row before they create anything that depends on it.
class ViewTest : public icdtest::MemoryDeviceTest {
  protected:
    std::vector<VkImage> images;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;

    void SetUp() override {
        // The base goes first, because the row and the device used below are inherited from it.
        icdtest::MemoryDeviceTest::SetUp();
        /* The classic layout, no hardware unnormalized coordinates. */
        setFeature(&row, HW_FEATURE_VARNO5, true);
        // With this bit off, the linear-filter bit of the classic control word is expected
        // whenever a sampler asks for a linear filter; ClassicSamplerChipSwitches covers the other
        // setting.
        setFeature(&row, HW_FEATURE_FILTER_LINEAR_BIT, false);
        setFeature(&row, HW_FEATURE_BORDER_COLOR_TABLE, true);
        // With this bit off, unnormalized coordinates are reported through a patch flag of the
        // sampler and not through the border word.
        setFeature(&row, HW_FEATURE_UNNORMALIZED_BIT27, false);
        setFeature(&row, HW_FEATURE_TEXTURE_DESC_EXT, false);
        setFeature(&row, HW_FEATURE_DEVICE_SWITCH_A, false);
        /* Views and samplers are built through the device's chip table. */
        __vki_BindChipTable(dev());
    }
    // Images and buffers go before the memory they are bound to, and the base's TearDown comes
    // last because these calls still need the device.
    void TearDown() override {
        for (VkImage i : images)
            __vk_DestroyImage(device, i, nullptr);
        for (VkBuffer b : buffers)
            __vk_DestroyBuffer(device, b, nullptr);
        for (VkDeviceMemory m : memories)
            __vk_FreeMemory(device, m, nullptr);
        icdtest::MemoryDeviceTest::TearDown();
    }

    // Creates a sampler with the given reduction mode chained on. A failed creation is recorded
    // but does not stop the test, so callers check the handle before they use it.
    VkSampler
    sampler(const VkSamplerCreateInfo &ci,
            VkSamplerReductionMode reduction = VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE) {
        VkSamplerReductionModeCreateInfo rm{};
        rm.sType = VK_STRUCTURE_TYPE_SAMPLER_REDUCTION_MODE_CREATE_INFO;
        rm.reductionMode = reduction;
        VkSamplerCreateInfo c = ci;
        // This replaces whatever chain the caller's struct carried. A sampler that needs another
        // extension struct, such as a YCbCr conversion, has to be created directly.
        c.pNext = &rm;
        VkSampler s = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateSampler(device, &c, nullptr, &s), VK_SUCCESS);
        return s;
    }
    // Reads the chip's part of the sampler through the handle. The reference is good only until
    // the sampler is destroyed.
    static const HwSampler &hw(VkSampler s) {
        return *static_cast<const HwSampler *>(reinterpret_cast<__vkSampler *>(s)->chipData);
    }

    // Makes a 2D image with one level, one layer and one sample, bound to memory. The image and
    // its memory go into the fixture's lists, so the test must not destroy them itself.
    VkImage image(VkFormat format, VkImageUsageFlags usage, uint32_t w = 16, uint32_t h = 16) {
        VkImageCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ci.imageType = VK_IMAGE_TYPE_2D;
        ci.format = format;
        ci.extent = {w, h, 1};
        ci.mipLevels = 1;
        ci.arrayLayers = 1;
        ci.samples = VK_SAMPLE_COUNT_1_BIT;
        ci.tiling = VK_IMAGE_TILING_OPTIMAL;
        ci.usage = usage;
        return icdtest::createBoundImage(device, ci, &images, &memories);
    }

    // Returns the result instead of checking it, so that the allocation failure test can drive it
    // through failing calls.
    VkResult createView(VkImage img, VkFormat format, VkImageAspectFlags aspect, VkImageView *out,
                        VkImageUsageFlags usage = 0) {
        VkImageViewUsageCreateInfo u{};
        u.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
        u.usage = usage;
        VkImageViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        // A usage of 0 leaves the struct out, and the view then takes over the image's usage. A
        // nonzero usage narrows the view to those bits.
        ci.pNext = usage != 0 ? &u : nullptr;
        ci.image = img;
        ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        ci.format = format;
        ci.subresourceRange = {aspect, 0, 1, 0, 1};
        return __vk_CreateImageView(device, &ci, nullptr, out);
    }

    // Creates a buffer, allocates as much memory as its requirements ask for and binds it at
    // offset 0. Both handles go into the fixture's lists for TearDown.
    VkBuffer buffer(VkBufferUsageFlags usage, VkDeviceSize size = 4096) {
        VkBufferCreateInfo bi{};
        bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bi.size = size;
        bi.usage = usage;
        VkBuffer b = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_CreateBuffer(device, &bi, nullptr, &b), VK_SUCCESS);
        buffers.push_back(b);
        VkMemoryRequirements req{};
        __vk_GetBufferMemoryRequirements(device, b, &req);
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.allocationSize = req.size;
        VkDeviceMemory m = VK_NULL_HANDLE;
        EXPECT_EQ(__vk_AllocateMemory(device, &ai, nullptr, &m), VK_SUCCESS);
        memories.push_back(m);
        EXPECT_EQ(__vk_BindBufferMemory(device, b, m, 0), VK_SUCCESS);
        return b;
    }

    // The view starts at offset 0 and runs to the end of the buffer. The result is returned for
    // the caller to judge, as in createView.
    VkResult createBufferView(VkBuffer b, VkFormat format, VkBufferView *out) {
        VkBufferViewCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        ci.buffer = b;
        ci.format = format;
        ci.range = VK_WHOLE_SIZE;
        return __vk_CreateBufferView(device, &ci, nullptr, out);
    }
};

// Gives the varno5 record that hangs off a view. The cast is right only for views made through the
// varno5 chip table, and the reference ends with the view. The second overload does the same for
// buffer views.
const varno5_imageView &rec(VkImageView v) {
    return *static_cast<const varno5_imageView *>(reinterpret_cast<__vkImageView *>(v)->chipPart);
}
const varno5_bufferView &rec(VkBufferView v) {
    return *static_cast<const varno5_bufferView *>(reinterpret_cast<__vkBufferView *>(v)->chipPart);
}

/* The LOD fixed-point encodings: 8 fraction bits, 16-bit bias with its
 * saturation, 13-bit LOD with its own. */
TEST(LodEncoding, Table) {
    struct Case {
        float f;
        uint32_t lod, bias;
    };
    // The value is scaled by 256 and negatives are two's complement in the field's width: -1.0 is
    // -256, which is 0x1F00 in 13 bits and 0xFF00 in 16. A 16.0 would be 0x1000, the sign bit of
    // the LOD field, so the LOD stops at 0xFFF (15.99609375) while the bias still holds it. The
    // lowest values are -16 (0x1000) and -128 (0x8000).
    const Case cases[] = {
        {0.0f, 0, 0},
        {1.0f, 0x100, 0x100},
        {0.5f, 0x80, 0x80},
        {2.25f, 0x240, 0x240},
        {-1.0f, 0x1F00, 0xFF00},
        {-0.5f, 0x1F80, 0xFF80},
        {1.0f / 512.0f, 0, 0}, /* under one 256th */
        {15.99609375f, 0xFFF, 0xFFF},
        {16.0f, 0xFFF, 0x1000}, /* LOD saturates from 16, bias from 128 */
        {1000.0f, 0xFFF, 0x7FFF},
        {-1000.0f, 0x1000, 0x8000},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(varno5_lodFixed(c.f), c.lod) << c.f;
        EXPECT_EQ(varno5_lodBiasFixed(c.f), c.bias) << c.f;
    }
}

/* Classic words of representative samplers. */
TEST_F(ViewTest, ClassicSamplerWords) {
    using A = VkSamplerAddressMode;
    const A rep = VK_SAMPLER_ADDRESS_MODE_REPEAT, mir = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
            edge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
            border = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
            mce = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    const VkFilter N = VK_FILTER_NEAREST, L = VK_FILTER_LINEAR;
    const VkSamplerMipmapMode mN = VK_SAMPLER_MIPMAP_MODE_NEAREST,
                              mL = VK_SAMPLER_MIPMAP_MODE_LINEAR;

    // One sampler and the words expected for it. The control, border, LOD and bias words are
    // compared as field text, the anisotropy and patch flags as numbers.
    struct Case {
        const char *name;
        VkSamplerCreateInfo ci;
        VkSamplerReductionMode reduction;
        uint32_t control, border, lodRange, lodBias, aniso, patch;
    };
    std::vector<Case> cases;
    {
        /* Trilinear, compare LESS, opaque white, LOD 0.5..1000, bias -1,
         * anisotropy 16. */
        VkSamplerCreateInfo ci = samplerInfo(L, L, mL, rep, edge, border);
        ci.compareEnable = VK_TRUE;
        ci.compareOp = VK_COMPARE_OP_LESS;
        ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
        ci.minLod = 0.5f;
        ci.maxLod = 1000.0f;
        ci.mipLodBias = -1.0f;
        ci.anisotropyEnable = VK_TRUE;
        ci.maxAnisotropy = 16.0f;
        // LOD 0.5 becomes 0x80, 1000 saturates at 0xFFF, and the bias of -1.0 becomes 0xFF00
        // beside its enable bit. The anisotropy word is the base-2 logarithm of the ratio with 8
        // fraction bits: log2(16) = 4, so 0x400.
        cases.push_back({"trilinear", ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE,
                         control(true, 0, 2, 3, 2, 2, 2, 1, 2),
                         hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_OPAQUE_WHITE),
                         lodRange(0x80, 0xFFF),
                         hw_sh_tx_bias_enable(1) | hw_sh_tx_bias_value(0xFF00), 0x400, 0});
    }
    {
        /* Nearest, minLod below 0 clamps, int opaque black, anisotropy 3.6
         * rounds to 4. */
        VkSamplerCreateInfo ci = samplerInfo(N, N, mN, mir, mir, edge);
        ci.minLod = -3.0f;
        ci.maxLod = 2.0f;
        ci.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
        ci.compareOp = VK_COMPARE_OP_GREATER_OR_EQUAL;
        ci.anisotropyEnable = VK_TRUE;
        ci.maxAnisotropy = 3.6f;
        // The compare code 1 of GREATER_OR_EQUAL is written although comparison is off. The bias
        // of 0 leaves its enable bit clear, and the anisotropy of 4 after rounding gives log2(4) =
        // 2, so 0x200.
        cases.push_back({"nearest", ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE,
                         control(false, 1, 1, 2, 1, 1, 1, 0, 1),
                         hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_OPAQUE_BLACK),
                         lodRange(0, 0x200), 0, 0x200, 0});
    }
    {
        /* MAX reduction with linear minification: every code nearest. */
        VkSamplerCreateInfo ci = samplerInfo(N, L, mL, rep, rep, rep);
        // The linear-filter bit stays set because minification was asked for as linear, even
        // though the three filter codes become 1. That linear minification is also what raises the
        // reduction patch flag, as the next case shows by leaving it out.
        cases.push_back({"max reduction", ci, VK_SAMPLER_REDUCTION_MODE_MAX,
                         control(true, 0, 0, 0, 1, 1, 1, 0, 7),
                         hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_TRANSPARENT_BLACK),
                         lodRange(0, 0x100), 0, 0, VARNO5_SAMPLER_PATCH_REDUCTION});
    }
    {
        /* MIN reduction with nearest minification: no patch, still
         * nearest codes. */
        VkSamplerCreateInfo ci = samplerInfo(L, N, mL, rep, rep, rep);
        cases.push_back({"min reduction nearest", ci, VK_SAMPLER_REDUCTION_MODE_MIN,
                         control(true, 0, 0, 0, 1, 1, 1, 0, 7),
                         hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_TRANSPARENT_BLACK),
                         lodRange(0, 0x100), 0, 0, 0});
    }
    {
        /* Mirror-clamp on W only, linear magnification. */
        VkSamplerCreateInfo ci = samplerInfo(L, N, mN, rep, edge, mce);
        // W has no mirror-clamp code here, so it is written as clamp to edge (2) and the patch
        // flag leaves the mirroring to the program. The linear magnification is what forces the
        // codes to nearest, while the linear-filter bit remains.
        cases.push_back({"mirror clamp W", ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE,
                         control(true, 0, 2, 2, 1, 1, 1, 0, 7),
                         hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_TRANSPARENT_BLACK),
                         lodRange(0, 0x100), 0, 0, VARNO5_SAMPLER_PATCH_MIRROR_CLAMP});
    }
    {
        /* Mirror-clamp with every filter nearest keeps its codes. */
        VkSamplerCreateInfo ci = samplerInfo(N, N, mN, mce, rep, rep);
        ci.unnormalizedCoordinates = VK_TRUE;
        // The filter codes were nearest already, so nothing is forced. Both patch flags appear
        // together, since SetUp turned the hardware bit for unnormalized coordinates off.
        cases.push_back(
            {"mirror clamp nearest, unnormalized", ci, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE,
             control(false, 2, 0, 0, 1, 1, 1, 0, 7),
             hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_TRANSPARENT_BLACK), lodRange(0, 0x100), 0, 0,
             VARNO5_SAMPLER_PATCH_MIRROR_CLAMP | VARNO5_SAMPLER_PATCH_UNNORMALIZED});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VkSampler s = sampler(c.ci, c.reduction);
        ASSERT_NE(s, VK_NULL_HANDLE);
        const HwSampler &h = hw(s);
        // On the classic layout the sampler is held entirely in these words and owns no GPU block.
        EXPECT_EQ(h.descriptorMemory, VK_NULL_HANDLE);
        EXPECT_EQ(controlFields(h.control), controlFields(c.control));
        EXPECT_EQ(borderFields(h.border), borderFields(c.border));
        EXPECT_EQ(lodFields(h.lodRange), lodFields(c.lodRange));
        EXPECT_EQ(biasFields(h.lodBias), biasFields(c.lodBias));
        EXPECT_EQ(h.anisotropy, c.aniso);
        EXPECT_EQ(h.patchFlags, c.patch);
        // The float is kept as the application gave it. In the nearest case it stays -3.0 although
        // the LOD word holds the clamped 0.
        EXPECT_EQ(h.minLod, c.ci.minLod);
        __vk_DestroySampler(device, s, nullptr);
    }
}

/* Chip switches: no linear-filter bit with FILTER_LINEAR_BIT, unnormalized
 * coordinates in the border word with UNNORMALIZED_BIT27. */
TEST_F(ViewTest, ClassicSamplerChipSwitches) {
    // Both features are switched before the sampler is created, because its words are worked out
    // at creation.
    setFeature(&row, HW_FEATURE_FILTER_LINEAR_BIT, true);
    setFeature(&row, HW_FEATURE_UNNORMALIZED_BIT27, true);
    VkSamplerCreateInfo ci =
        samplerInfo(VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST,
                    VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_REPEAT,
                    VK_SAMPLER_ADDRESS_MODE_REPEAT);
    ci.unnormalizedCoordinates = VK_TRUE;
    ci.borderColor = VK_BORDER_COLOR_INT_OPAQUE_WHITE;
    VkSampler s = sampler(ci);
    ASSERT_NE(s, VK_NULL_HANDLE);
    // Both filters are linear (code 2), yet the linear-filter bit is expected clear. The mip code
    // stays 1 for nearest.
    EXPECT_EQ(controlFields(hw(s).control), controlFields(control(false, 0, 0, 0, 2, 1, 2, 0, 7)));
    EXPECT_EQ(borderFields(hw(s).border),
              borderFields(hw_sh_tx_border_mode(HW_SH_TX_BORDER_MODE_OPAQUE_WHITE) |
                           hw_sh_tx_border_unnormalized(1)));
    // The border word carries the unnormalized coordinates here, so no patch flag is wanted for
    // them.
    EXPECT_EQ(hw(s).patchFlags, 0u);
    __vk_DestroySampler(device, s, nullptr);
}

/* The Ext layout's 64-byte block, field by field. */
struct ExtSamplerFields {
    // The order of these members matters: extFields and the expected values in ExtSamplerBlock
    // fill the struct by position, so a member added or moved here must be moved there too.
    uint32_t mip, mag, min, anisotropy, reduction, address[3], compareOp, linearFilter, border;
    uint32_t minLod, maxLod, biasValue, biasEnable, ratio;
};

// Decodes the control, LOD and bias words of a block into named fields. The border colour words
// are compared separately by the test.
ExtSamplerFields extFields(const uint32_t *w) {
    const uint32_t c = w[HW_SMP_EXT_CONTROL_INDEX], lod = w[HW_SMP_EXT_LOD_INDEX],
                   bias = w[HW_SMP_EXT_BIAS_INDEX];
    return {hw_smp_ext_control_mip_get(c),
            hw_smp_ext_control_mag_get(c),
            hw_smp_ext_control_min_get(c),
            hw_smp_ext_control_anisotropy_get(c),
            hw_smp_ext_control_reduction_get(c),
            {hw_smp_ext_control_address_u_get(c), hw_smp_ext_control_address_v_get(c),
             hw_smp_ext_control_address_w_get(c)},
            hw_smp_ext_control_compare_op_get(c),
            hw_smp_ext_control_linear_filter_get(c),
            hw_smp_ext_control_border_mode_get(c),
            hw_smp_ext_lod_min_get(lod),
            hw_smp_ext_lod_max_get(lod),
            hw_smp_ext_bias_value_get(bias),
            hw_smp_ext_bias_enable_get(bias),
            hw_smp_ext_bias_anisotropy_get(bias)};
}

/* The bits of the first three words no named field holds. */
uint32_t extStrayBits(const uint32_t *w, uint32_t word) {
    // One mask per word, indexed by the word's position in the block, so word must be below 3. The
    // unnormalized, linear-level and valid bits count as covered although ExtSamplerFields has no
    // member for them, because the test checks those three on their own.
    static const uint32_t kCovered[3] = {
        HW_SMP_EXT_CONTROL_UNNORMALIZED__MASK | HW_SMP_EXT_CONTROL_BORDER_MODE__MASK |
            HW_SMP_EXT_CONTROL_LINEAR_LEVEL__MASK | HW_SMP_EXT_CONTROL_VALID__MASK |
            HW_SMP_EXT_CONTROL_LINEAR_FILTER__MASK | HW_SMP_EXT_CONTROL_COMPARE_OP__MASK |
            HW_SMP_EXT_CONTROL_ADDRESS_W__MASK | HW_SMP_EXT_CONTROL_ADDRESS_V__MASK |
            HW_SMP_EXT_CONTROL_ADDRESS_U__MASK | HW_SMP_EXT_CONTROL_REDUCTION__MASK |
            HW_SMP_EXT_CONTROL_ANISOTROPY__MASK | HW_SMP_EXT_CONTROL_MIN__MASK |
            HW_SMP_EXT_CONTROL_MAG__MASK | HW_SMP_EXT_CONTROL_MIP__MASK,
        HW_SMP_EXT_LOD_MAX__MASK | HW_SMP_EXT_LOD_MIN__MASK,
        HW_SMP_EXT_BIAS_ANISOTROPY__MASK | HW_SMP_EXT_BIAS_ENABLE__MASK |
            HW_SMP_EXT_BIAS_VALUE__MASK};
    return w[word] & ~kCovered[word];
}

// Compares member by member, so that a failure names the field that differs.
void expectExtFields(const ExtSamplerFields &got, const ExtSamplerFields &want) {
    EXPECT_EQ(got.mip, want.mip);
    EXPECT_EQ(got.mag, want.mag);
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.anisotropy, want.anisotropy);
    EXPECT_EQ(got.reduction, want.reduction);
    for (uint32_t a = 0; a < 3; ++a)
        EXPECT_EQ(got.address[a], want.address[a]) << "address " << a;
    EXPECT_EQ(got.compareOp, want.compareOp);
    EXPECT_EQ(got.linearFilter, want.linearFilter);
    EXPECT_EQ(got.border, want.border);
    EXPECT_EQ(got.minLod, want.minLod);
    EXPECT_EQ(got.maxLod, want.maxLod);
    EXPECT_EQ(got.biasValue, want.biasValue);
    EXPECT_EQ(got.biasEnable, want.biasEnable);
    EXPECT_EQ(got.ratio, want.ratio);
}

TEST_F(ViewTest, ExtSamplerBlock) {
    // Set before the first sampler is created, so that each one gets a GPU block instead of
    // classic words.
    setFeature(&row, HW_FEATURE_TEXTURE_DESC_EXT, true);
    struct Case {
        const char *name;
        VkSamplerCreateInfo ci;
        VkSamplerReductionMode reduction;
        // The feature is set from this for each case, since it decides the border mode expected in
        // the control word.
        bool borderTable; /* BORDER_COLOR_TABLE */
        ExtSamplerFields fields;
        uint32_t colour[4];
    };
    std::vector<Case> cases;
    {
        // The address codes are the same as on the classic layout: mirrored repeat 1, border 3 and
        // edge 2. Here the anisotropy takes two places, a flag in the control word and the ratio
        // in the bias word.
        VkSamplerCreateInfo ci = samplerInfo(
            VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR,
            VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
        ci.compareEnable = VK_TRUE;
        ci.compareOp = VK_COMPARE_OP_EQUAL;
        ci.minLod = 1.0f;
        ci.maxLod = 4.5f;
        ci.mipLodBias = 0.25f;
        ci.anisotropyEnable = VK_TRUE;
        ci.maxAnisotropy = 4.0f;
        ci.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
        /* Reduction 1 for depth compare, compare code 4 (EQUAL), both
         * filters linear, border mode 3, LODs 1.0 and 4.5 in 8.8, the bias
         * 0.25 in 8.8 beside its flag, the anisotropy ratio 4 itself. */
        cases.push_back({"trilinear compare",
                         ci,
                         VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE,
                         true,
                         {2, 2, 2, 1, 1, {1, 3, 2}, 4, 1, 3, 0x100, 0x480, 0x40, 1, 4},
                         {kOne, kOne, kOne, kOne}});
    }
    {
        /* MIN reduction is written, not forced; mirror clamp with a linear
         * filter forces nearest; the border mode is 2 without BORDER_COLOR_TABLE. */
        VkSamplerCreateInfo ci =
            samplerInfo(VK_FILTER_NEAREST, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST,
                        VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
                        VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_REPEAT);
        // Integer opaque black has the integer 1 as its alpha word, not the bits of 1.0f. Unlike
        // on the classic layout, the linear-filter bit is expected clear here although
        // minification was asked for as linear.
        ci.borderColor = VK_BORDER_COLOR_INT_OPAQUE_BLACK;
        ci.maxLod = 0.0f;
        cases.push_back({"min reduction",
                         ci,
                         VK_SAMPLER_REDUCTION_MODE_MIN,
                         false,
                         {1, 1, 1, 0, 1, {2, 0, 0}, 7, 0, 2, 0, 0, 0, 0, 0},
                         {0, 0, 0, 1}});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setFeature(&row, HW_FEATURE_BORDER_COLOR_TABLE, c.borderTable);
        // Counted before creation, so that the check after the destroy can show that the sampler's
        // block was given back.
        const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
        VkSampler s = sampler(c.ci, c.reduction);
        ASSERT_NE(s, VK_NULL_HANDLE);
        // The block is an ordinary device memory object behind the handle, so its size and its
        // mapping can be read straight from the struct.
        const __vkDeviceMemory *m =
            reinterpret_cast<const __vkDeviceMemory *>(hw(s).descriptorMemory);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->allocatedSize, 64u);
        ASSERT_NE(m->cpuPointer, nullptr) << "the block stays mapped";
        // The 64 bytes are copied out as 16 words, and the checks below work on the copy.
        uint32_t words[16];
        std::memcpy(words, m->cpuPointer, 64);
        expectExtFields(extFields(words), c.fields);
        // These three control bits are the ones ExtSamplerFields leaves out: valid must be set,
        // the other two clear.
        EXPECT_EQ(hw_smp_ext_control_valid_get(words[HW_SMP_EXT_CONTROL_INDEX]), 1u);
        EXPECT_EQ(hw_smp_ext_control_linear_level_get(words[HW_SMP_EXT_CONTROL_INDEX]), 0u);
        EXPECT_EQ(hw_smp_ext_control_unnormalized_get(words[HW_SMP_EXT_CONTROL_INDEX]), 0u);
        // The words before the border colour are the ones extStrayBits has masks for. A bit
        // outside the named fields is reported here even if every field matches.
        for (uint32_t i = 0; i < HW_SMP_EXT_BORDER_INDEX; ++i)
            EXPECT_EQ(extStrayBits(words, i), 0u) << "word " << i;
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(words[HW_SMP_EXT_BORDER_INDEX + i], c.colour[i]) << "colour " << i;
        // After the four colour words the rest of the block must be zero, up to word 15.
        for (uint32_t i = HW_SMP_EXT_BORDER_INDEX + 4; i < 16; ++i)
            EXPECT_EQ(words[i], 0u) << "word " << i;
        __vk_DestroySampler(device, s, nullptr);
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes) << "block freed with the sampler";
    }
}

/* Descriptors and patch flags of image views by usage and format. */
TEST_F(ViewTest, ImageViewDescriptorsByUsage) {
    constexpr uint32_t kSampled = VARNO5_VIEW_PATCH_SAMPLED, kStorage = VARNO5_VIEW_PATCH_STORAGE,
                       k32Bit = VARNO5_VIEW_PATCH_32BIT;
    const VkImageUsageFlags sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
    const VkImageUsageFlags storage = VK_IMAGE_USAGE_STORAGE_BIT;
    struct Case {
        VkFormat format;
        // A viewUsage of 0 means that the view takes the image's usage.
        VkImageUsageFlags imageUsage, viewUsage;
        VkImageAspectFlags aspect;
        // Whether the view is expected to have a texture descriptor, storage image words and an
        // internal sampler for reading it as an input.
        bool tx, img, inputSampler;
        uint32_t flags, storageFormat;
    };
    // The 32-bit formats and R16G16_UNORM also record their format in storageFormat, while
    // R8G8B8A8 leaves it 0. A transfer source gets a texture descriptor although it raises no
    // patch flag.
    const Case cases[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, sampled | storage, 0, VK_IMAGE_ASPECT_COLOR_BIT, true, true,
         false, kSampled | kStorage, 0},
        /* The view's usage narrows the image's. */
        {VK_FORMAT_R8G8B8A8_UNORM, sampled | storage, sampled, VK_IMAGE_ASPECT_COLOR_BIT, true,
         false, false, kSampled, 0},
        {VK_FORMAT_R32_SFLOAT, sampled | storage, 0, VK_IMAGE_ASPECT_COLOR_BIT, true, true, false,
         kSampled | kStorage | k32Bit, VK_FORMAT_R32_SFLOAT},
        {VK_FORMAT_R32G32_UINT, storage, 0, VK_IMAGE_ASPECT_COLOR_BIT, false, true, false,
         kStorage | k32Bit, VK_FORMAT_R32G32_UINT},
        {VK_FORMAT_R16G16_UNORM, sampled, 0, VK_IMAGE_ASPECT_COLOR_BIT, true, false, false,
         kSampled | VARNO5_VIEW_PATCH_UNORM16, VK_FORMAT_R16G16_UNORM},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0, VK_IMAGE_ASPECT_COLOR_BIT,
         true, false, false, 0, 0},
        /* A depth attachment is read through the texture unit with the
         * internal sampler even without sampled usage. */
        {VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0,
         VK_IMAGE_ASPECT_DEPTH_BIT, true, false, true, 0, 0},
        {VK_FORMAT_D16_UNORM, sampled | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0,
         VK_IMAGE_ASPECT_DEPTH_BIT, true, false, true, 0x600 | 0x10, VK_FORMAT_D16_UNORM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " usage " << c.imageUsage << "/" << c.viewUsage);
        VkImage img = image(c.format, c.imageUsage);
        ASSERT_NE(img, VK_NULL_HANDLE);
        VkImageView v = VK_NULL_HANDLE;
        ASSERT_EQ(createView(img, c.format, c.aspect, &v, c.viewUsage), VK_SUCCESS);
        const varno5_imageView &r = rec(v);
        // Presence is read from a field that is nonzero once the part is built: the memory of the
        // texture descriptor, the address of the image words, and the control word of the sampler,
        // whose BASE bit is set in any built word.
        EXPECT_EQ(r.tx[0].memory != VK_NULL_HANDLE, c.tx);
        EXPECT_EQ(r.img.plane[0].address != 0, c.img);
        EXPECT_EQ(r.inputSampler.control != 0, c.inputSampler);
        EXPECT_EQ(r.patchFlags, c.flags);
        EXPECT_EQ(r.storageFormat, c.storageFormat);
        EXPECT_EQ(r.firstUse, 0u);
        if (c.inputSampler) {
            /* Nearest, no mipmapping, edge clamp, LOD -0.1..0.1. */
            EXPECT_EQ(controlFields(r.inputSampler.control),
                      controlFields(control(false, 2, 2, 2, 1, 0, 1, 0, 6)));
            // The lower limit of -0.1 clamps to 0, so the whole word equals the upper limit alone:
            // 0.1 * 256 = 25.6, cut to 25, which is 0x19.
            EXPECT_EQ(r.inputSampler.lodRange, varno5_lodFixed(0.1f));
            EXPECT_EQ(r.inputSampler.lodRange, 0x19u);
        }
        __vk_DestroyImageView(device, v, nullptr);
    }
}

/* A colour attachment gets its render-target descriptor. */
TEST_F(ViewTest, ColourAttachmentDescriptor) {
    VkImage img = image(VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
    ASSERT_NE(img, VK_NULL_HANDLE);
    VkImageView v = VK_NULL_HANDLE;
    ASSERT_EQ(createView(img, VK_FORMAT_R8G8B8A8_SRGB, VK_IMAGE_ASPECT_COLOR_BIT, &v), VK_SUCCESS);
    // Zeroed first, so that fields the conversion does not write compare as 0 in the byte
    // comparison below.
    HwPEDesc expected{};
    // The descriptor is built from the format found in the view's format info, not from the format
    // named at creation, so the expected value has to start from the same entry.
    const uint32_t resident =
        reinterpret_cast<__vkImageView *>(v)->storageFormatInfo->words[__VK_FI_STORAGE];
    ASSERT_EQ(varno5_helper_convertHwPEDesc(dev(), resident, 0, &expected), VK_SUCCESS);
    // Comparing the bytes covers the whole descriptor. The srgb field is then checked on its own,
    // because it has to come from the view's sRGB format.
    EXPECT_EQ(std::memcmp(&rec(v).pe, &expected, sizeof expected), 0);
    EXPECT_EQ(rec(v).pe.srgb, 1u);
    // An image used only as a colour attachment is not read by the texture unit, so the view makes
    // no texture descriptor.
    EXPECT_EQ(rec(v).tx[0].memory, VK_NULL_HANDLE);
    __vk_DestroyImageView(device, v, nullptr);
}

/* A view of an image that may be a transfer and blit destination, of a
 * format with no render-target code, is made (the transfers into it run on
 * the engines and kernels, not through the view's render-target
 * descriptor). */
TEST_F(ViewTest, TransferDestinationsWithoutRenderTargetCode) {
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                    VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    for (const VkFormat f : {VK_FORMAT_B4G4R4A4_UNORM_PACK16, VK_FORMAT_R5G5B5A1_UNORM_PACK16}) {
        SCOPED_TRACE(testing::Message() << "format " << f);
        /* This device offers the format as a blit destination, which the
         * engines can do, though it has no render-target code. */
        __vkFormatInfo &info = dev()->physicalDevice->formats[f];
        // Added to the device's format table before the image is made, so that creation already
        // sees the format as a blit destination.
        info.words[__VK_FI_OPTIMAL] |= VK_FORMAT_FEATURE_BLIT_DST_BIT;
        // Checks the precondition first: if the conversion accepted the format, the view below
        // would prove nothing about formats without a code.
        HwPEDesc none{};
        ASSERT_EQ(varno5_helper_convertHwPEDesc(dev(), f, 0, &none), VK_ERROR_FORMAT_NOT_SUPPORTED);

        VkImage img = image(f, usage);
        ASSERT_NE(img, VK_NULL_HANDLE);
        VkImageView v = VK_NULL_HANDLE;
        ASSERT_EQ(createView(img, f, VK_IMAGE_ASPECT_COLOR_BIT, &v), VK_SUCCESS);
        // The view can still be sampled. Its render-target descriptor is left entirely zero
        // instead of holding a half-made one.
        EXPECT_NE(rec(v).tx[0].memory, VK_NULL_HANDLE);
        const HwPEDesc zero{};
        EXPECT_EQ(std::memcmp(&rec(v).pe, &zero, sizeof zero), 0);
        __vk_DestroyImageView(device, v, nullptr);
    }
}

/* Buffer views by usage: RGBA32 and B10G11R11 uniform texel buffers are
 * read by image loads and get image words, but no texture descriptor;
 * B10G11R11's words are those of R32_UINT (the program unpacks the
 * words it reads). */
TEST_F(ViewTest, BufferViewsByUsage) {
    constexpr uint32_t kUniform = VARNO5_VIEW_PATCH_UNIFORM_TEXEL,
                       kRgba32 = VARNO5_VIEW_PATCH_UNIFORM_TEXEL_IMGLD,
                       kStorageTexel = VARNO5_VIEW_PATCH_STORAGE_TEXEL;
    const VkBufferUsageFlags uniform = VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    struct Case {
        VkFormat format;
        VkBufferUsageFlags usage;
        // The expected texture descriptor, internal sampler and image words. In the table the
        // first two appear together, because a texture read needs both.
        bool tx, sampler, img;
        uint32_t flags;
    };
    // R8G8B8A8 uniform texel buffers get image words as well as the texture descriptor. A pure
    // storage texel buffer gets image words alone.
    const Case cases[] = {
        /* 128-bit texels are read whole through their own image words
         * (images keep them as two parts; buffers do not). */
        {VK_FORMAT_R32G32B32A32_SFLOAT, uniform, false, false, true, kUniform | kRgba32},
        {VK_FORMAT_R32G32B32A32_UINT, uniform | storage, false, false, true,
         kStorageTexel | kUniform | kRgba32},
        {VK_FORMAT_R8G8B8A8_UNORM, uniform, true, true, true, kUniform},
        {VK_FORMAT_R8G8B8A8_UNORM, uniform | storage, true, true, true, kStorageTexel | kUniform},
        {VK_FORMAT_R32_UINT, storage, false, false, true, kStorageTexel},
        {VK_FORMAT_B10G11R11_UFLOAT_PACK32, uniform, false, false, true, kUniform | kRgba32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " usage " << c.usage);
        VkBuffer b = buffer(c.usage);
        VkBufferView v = VK_NULL_HANDLE;
        ASSERT_EQ(createBufferView(b, c.format, &v), VK_SUCCESS);
        const varno5_bufferView &r = rec(v);
        EXPECT_EQ(r.format, static_cast<uint32_t>(c.format));
        EXPECT_EQ(r.patchFlags, c.flags);
        EXPECT_EQ(r.tx[0].memory != VK_NULL_HANDLE, c.tx);
        EXPECT_EQ(r.img.plane[0].address != 0, c.img);
        // The internal sampler is the same as that of depth views: nearest, no mipmapping, clamp
        // to edge. Where none is built, the control word is expected to be 0.
        const uint32_t expected = c.sampler ? control(false, 2, 2, 2, 1, 0, 1, 0, 6) : 0u;
        EXPECT_EQ(controlFields(r.sampler.control), controlFields(expected));
        __vk_DestroyBufferView(device, v, nullptr);
    }
    // Two views of the same buffer and range, differing only in format. Equal words show that the
    // packed format is described to the hardware as R32_UINT.
    VkBuffer b = buffer(uniform);
    VkBufferView packed = VK_NULL_HANDLE, words = VK_NULL_HANDLE;
    ASSERT_EQ(createBufferView(b, VK_FORMAT_B10G11R11_UFLOAT_PACK32, &packed), VK_SUCCESS);
    ASSERT_EQ(createBufferView(b, VK_FORMAT_R32_UINT, &words), VK_SUCCESS);
    const varno5_imgGroup &p = rec(packed).img.plane[0], &w = rec(words).img.plane[0];
    EXPECT_EQ(p.formatWord, w.formatWord);
    EXPECT_EQ(p.texelCount, w.texelCount);
    EXPECT_EQ(p.size, w.size);
    EXPECT_EQ(p.pitch, w.pitch);
    __vk_DestroyBufferView(device, packed, nullptr);
    __vk_DestroyBufferView(device, words, nullptr);
}

/* Views whose internal sampler is a GPU block on the Ext layout free it
 * with the view: video memory returns to where it started. */
TEST_F(ViewTest, ExtViewsKeepNoSamplerBlocks) {
    // Set before any view is made, because on this layout the internal sampler is a block of video
    // memory and not words inside the view.
    setFeature(&row, HW_FEATURE_TEXTURE_DESC_EXT, true);
    VkImage img = image(VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    VkBuffer b = buffer(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
    ASSERT_NE(img, VK_NULL_HANDLE);
    // Taken after the image and the buffer exist, so their own memory is part of the starting
    // count and only what the views add can change it.
    const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
    const int64_t bytes = kal_gpu_testctl_live_vidmem_bytes();
    // One block kept per round would leave the counts a thousand nodes higher at the end.
    for (int i = 0; i < 1000; ++i) {
        VkImageView v = VK_NULL_HANDLE;
        ASSERT_EQ(createView(img, VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT, &v),
                  VK_SUCCESS);
        // Shows once that the internal sampler really owns a block; otherwise the unchanged counts
        // below would say nothing.
        if (i == 0) {
            ASSERT_NE(rec(v).inputSampler.descriptorMemory, VK_NULL_HANDLE);
        }
        __vk_DestroyImageView(device, v, nullptr);
        VkBufferView bv = VK_NULL_HANDLE;
        ASSERT_EQ(createBufferView(b, VK_FORMAT_R8G8B8A8_UNORM, &bv), VK_SUCCESS);
        if (i == 0) {
            ASSERT_NE(rec(bv).sampler.descriptorMemory, VK_NULL_HANDLE);
        }
        __vk_DestroyBufferView(device, bv, nullptr);
    }
    // The byte count is checked as well, since an equal number of nodes does not by itself mean
    // equal memory.
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes);
    EXPECT_EQ(kal_gpu_testctl_live_vidmem_bytes(), bytes);
}

/* Host allocation failures at every point of sampler and view creation
 * report out-of-host-memory and keep nothing, on both layouts. */
TEST_F(ViewTest, AllocationFailuresKeepNothing) {
    // With both usages on D16 the view makes a texture descriptor and an internal sampler, so the
    // failures are tried on a creation with several parts.
    VkImage img = image(VK_FORMAT_D16_UNORM,
                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    VkBuffer b = buffer(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
    ASSERT_NE(img, VK_NULL_HANDLE);
    // The image and the buffer are made once, before the loop. Only samplers and views are created
    // anew for each layout.
    for (bool ext : {false, true}) {
        SCOPED_TRACE(ext ? "ext" : "classic");
        setFeature(&row, HW_FEATURE_TEXTURE_DESC_EXT, ext);
        // Taken for each layout, so that a block kept on one of them is reported under its own
        // trace.
        const int64_t nodes = kal_gpu_testctl_live_vidmem_nodes();
        VkSampler s = VK_NULL_HANDLE;
        const VkSamplerCreateInfo ci =
            samplerInfo(VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR,
                        VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_REPEAT,
                        VK_SAMPLER_ADDRESS_MODE_REPEAT);
        // The helper runs the creation with failing allocations and the second function cleans up
        // after it. The success flag is ignored, because destroying a null handle does nothing.
        // For that to hold, the handle is set back to null after each destroy, or a later failed
        // round would destroy the earlier sampler again.
        icdtest::expectCleanAllocationFailures(
            alloc, 20, [&] { return __vk_CreateSampler(device, &ci, nullptr, &s); },
            [&](bool) {
                __vk_DestroySampler(device, s, nullptr);
                s = VK_NULL_HANDLE;
            });
        VkImageView v = VK_NULL_HANDLE;
        // The same pattern for the image view, with the handle cleared after each destroy.
        icdtest::expectCleanAllocationFailures(
            alloc, 40,
            [&] { return createView(img, VK_FORMAT_D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT, &v); },
            [&](bool) {
                __vk_DestroyImageView(device, v, nullptr);
                v = VK_NULL_HANDLE;
            });
        VkBufferView bv = VK_NULL_HANDLE;
        icdtest::expectCleanAllocationFailures(
            alloc, 40, [&] { return createBufferView(b, VK_FORMAT_R8G8B8A8_UNORM, &bv); },
            [&](bool) {
                __vk_DestroyBufferView(device, bv, nullptr);
                bv = VK_NULL_HANDLE;
            });
        // Compared after the sampler, image view and buffer view rounds, so it covers video memory
        // kept by any of the three.
        EXPECT_EQ(kal_gpu_testctl_live_vidmem_nodes(), nodes);
    }
}

/* Descriptor-set patch storage built from real views and samplers. */
class PatchTest : public ViewTest {
  protected:
    // These start out null so that TearDown can run after a test that stopped before makeSet had
    // created them; destroying a null handle does nothing.
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;

    void SetUp() override { ViewTest::SetUp(); }
    void TearDown() override {
        // Destroying the pool also frees the set, so the set needs no call of its own and is gone
        // before its layout is.
        __vk_DestroyDescriptorPool(device, pool, nullptr);
        __vk_DestroyDescriptorSetLayout(device, layout, nullptr);
        ViewTest::TearDown();
    }
    // Creates the layout, a pool and one set, and returns the result of the set's allocation. It
    // overwrites the three handles, so it may be called once per test.
    VkResult makeSet(const std::vector<VkDescriptorSetLayoutBinding> &bindings) {
        VkDescriptorSetLayoutCreateInfo ci{};
        ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        ci.bindingCount = static_cast<uint32_t>(bindings.size());
        ci.pBindings = bindings.data();
        EXPECT_EQ(__vk_CreateDescriptorSetLayout(device, &ci, nullptr, &layout), VK_SUCCESS);
        // Room for eight descriptors of each type used here. A test with more than eight of a
        // type, or with another type, needs this list extended, along with poolSizeCount below.
        const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8},
                                              {VK_DESCRIPTOR_TYPE_SAMPLER, 8},
                                              {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 8},
                                              {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 8},
                                              {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 8},
                                              {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 8},
                                              {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 8}};
        VkDescriptorPoolCreateInfo pi{};
        pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        // Needed by the test that frees its set and allocates it again; without the flag Vulkan
        // does not allow single sets to be freed.
        pi.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        pi.maxSets = 2;
        pi.poolSizeCount = 7;
        pi.pPoolSizes = sizes;
        EXPECT_EQ(__vk_CreateDescriptorPool(device, &pi, nullptr, &pool), VK_SUCCESS);
        VkDescriptorSetAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        ai.descriptorPool = pool;
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        return __vk_AllocateDescriptorSets(device, &ai, &set);
    }
    // Reads the storage afresh on each call, so the checks see the state after the latest bind.
    const varno5_descriptorSet &patch() {
        const varno5_descriptorSet *d = __vk_DescriptorSetFromHandle(set)->chipData;
        EXPECT_NE(d, nullptr);
        // Stands in when the set has no storage, so that the failure is reported without reading
        // through a null pointer.
        static const varno5_descriptorSet kNone{};
        return d != nullptr ? *d : kNone;
    }
    // Positions run on through the bindings and their array elements. The index is not checked, so
    // i must be below patch().count.
    const uint32_t *record(uint32_t i) { return patch().records + i * VARNO5_PATCH_RECORD_WORDS; }
    // Rebuilds the flags and records from what has been written to the set; the writes alone are
    // not enough for the checks. A failed assertion here leaves only this helper, and the calling
    // test goes on.
    void bind() {
        ASSERT_EQ(dev()->chipTable->updateDescriptorSet(dev(), __vk_DescriptorSetFromHandle(set)),
                  VK_SUCCESS);
    }
    // Writes one descriptor. Either handle may be null: a sampler descriptor passes no view, and a
    // sampled or storage image passes no sampler.
    void writeImage(uint32_t binding, uint32_t element, VkDescriptorType type, VkImageView v,
                    VkSampler s) {
        VkDescriptorImageInfo info{s, v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.dstArrayElement = element;
        w.descriptorCount = 1;
        w.descriptorType = type;
        w.pImageInfo = &info;
        __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
    }
    // Passing the address of the parameter works because the update reads the write during the
    // call.
    void writeTexel(uint32_t binding, VkBufferView v) {
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
        w.pTexelBufferView = &v;
        __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
    }
    // A null buffer is passed on as it is, which is how the test makes a null descriptor.
    void writeBuffer(uint32_t binding, VkBuffer b) {
        VkDescriptorBufferInfo info{b, 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w.pBufferInfo = &info;
        __vk_UpdateDescriptorSets(device, 1, &w, 0, nullptr);
    }
};

// No immutable samplers are given, so a sampler reaches a record only through a descriptor write.
VkDescriptorSetLayoutBinding layoutBinding(uint32_t n, VkDescriptorType type, uint32_t count,
                                           VkShaderStageFlags stages) {
    VkDescriptorSetLayoutBinding b{};
    b.binding = n;
    b.descriptorType = type;
    b.descriptorCount = count;
    b.stageFlags = stages;
    return b;
}

TEST_F(PatchTest, EmptyLayoutHasNoArrays) {
    ASSERT_EQ(makeSet({}), VK_SUCCESS);
    EXPECT_EQ(patch().count, 0u);
    EXPECT_EQ(patch().flags, nullptr);
    EXPECT_EQ(patch().records, nullptr);
    // An update of a set without descriptors must succeed and flag nothing, although there are no
    // arrays to fill.
    bind();
    EXPECT_EQ(patch().flaggedCount, 0u);
}

/* Flags and records by descriptor type, positions in binding order. */
TEST_F(PatchTest, RecordsByType) {
    const VkShaderStageFlags fs = VK_SHADER_STAGE_FRAGMENT_BIT;
    // Positions follow from the counts: binding 0 takes 0-2, binding 1 takes 3-4, binding 2 takes
    // 5-6, binding 3 takes 7 and binding 4 takes 8, nine in all.
    ASSERT_EQ(
        makeSet(
            {layoutBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3, fs),
             layoutBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2, VK_SHADER_STAGE_VERTEX_BIT),
             layoutBinding(2, VK_DESCRIPTOR_TYPE_SAMPLER, 2, fs),
             layoutBinding(3, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, fs),
             layoutBinding(4, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT)}),
        VK_SUCCESS);
    ASSERT_EQ(patch().count, 9u);

    VkImage img =
        image(VK_FORMAT_R32_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
    VkImageView v = VK_NULL_HANDLE;
    ASSERT_EQ(createView(img, VK_FORMAT_R32_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, &v), VK_SUCCESS);
    // The swizzle is changed in the view's stored create info after creation, because createView
    // takes none. The records read it from there at bind time.
    reinterpret_cast<__vkImageView *>(v)->createInfo.components = {
        VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ONE,
        VK_COMPONENT_SWIZZLE_ZERO};
    VkSamplerCreateInfo ci =
        samplerInfo(VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST,
                    VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
                    VK_SAMPLER_ADDRESS_MODE_REPEAT);
    ci.compareOp = VK_COMPARE_OP_GREATER;
    ci.minLod = 0.5f;
    ci.maxLod = 3.0f;
    // MAX reduction with linear minification and mirror clamp on V raise both sampler patch flags,
    // so the record has to carry the sampler's words as well.
    VkSampler mirror = sampler(ci, VK_SAMPLER_REDUCTION_MODE_MAX);
    VkSampler plain =
        sampler(samplerInfo(VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST,
                            VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_REPEAT,
                            VK_SAMPLER_ADDRESS_MODE_REPEAT));
    VkBuffer tb = buffer(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
    VkBufferView bv = VK_NULL_HANDLE;
    ASSERT_EQ(createBufferView(tb, VK_FORMAT_R32G32B32A32_SFLOAT, &bv), VK_SUCCESS);

    // Elements are left unwritten on purpose: positions 1, 4 and 6 receive nothing, while position
    // 3 is written with a null buffer.
    writeImage(0, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, v, mirror);
    writeImage(0, 2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, v, VK_NULL_HANDLE);
    writeBuffer(1, VK_NULL_HANDLE);
    writeImage(2, 0, VK_DESCRIPTOR_TYPE_SAMPLER, VK_NULL_HANDLE, plain);
    writeTexel(3, bv);
    writeImage(4, 0, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, v, VK_NULL_HANDLE);
    bind();

    const uint32_t viewFlags =
        VARNO5_VIEW_PATCH_SAMPLED | VARNO5_VIEW_PATCH_STORAGE | VARNO5_VIEW_PATCH_32BIT;
    const uint32_t samplerFlags =
        VARNO5_SAMPLER_PATCH_REDUCTION | VARNO5_SAMPLER_PATCH_MIRROR_CLAMP;
    // The flags of a combined descriptor are those of its view and its sampler joined. An
    // unwritten sampler slot counts as null, unlike an unwritten combined image or uniform buffer,
    // which stays 0.
    const uint32_t expectedFlags[9] = {
        viewFlags | samplerFlags,     /* combined, mirror + MAX sampler */
        0,                            /* combined, never written */
        viewFlags,                    /* combined without a sampler */
        VARNO5_PATCH_NULL_DESCRIPTOR, /* uniform buffer written null */
        0,                            /* uniform buffer never written */
        0,                            /* sampler without patch flags */
        VARNO5_PATCH_NULL_DESCRIPTOR, /* sampler slot without a sampler */
        VARNO5_VIEW_PATCH_UNIFORM_TEXEL |
            VARNO5_VIEW_PATCH_UNIFORM_TEXEL_IMGLD, /* RGBA32 uniform texel buffer */
        viewFlags,                                 /* storage image */
    };
    // Counts positions with a nonzero flag word, not single bits. Here they are 0, 2, 3, 6, 7 and
    // 8, so six.
    uint32_t flagged = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(patch().flags[i], expectedFlags[i]) << "position " << i;
        flagged += expectedFlags[i] != 0;
    }
    EXPECT_EQ(patch().flaggedCount, flagged);

    // Gives the bits of a float as a word; the records keep LOD limits as plain floats and not in
    // the fixed point of the sampler words.
    auto f = [](float x) {
        uint32_t w;
        std::memcpy(&w, &x, 4);
        return w;
    };
    // The words not set below stay 0. Among them are 14-24, which hold conversion data that this
    // sampler does not have.
    uint32_t c0[32] = {};
    c0[0] = VK_SHADER_STAGE_FRAGMENT_BIT;
    c0[1] = VK_FORMAT_R32_SFLOAT;
    c0[2] = VK_FORMAT_R32_SFLOAT;
    // Words 3 and 4 are the binding number and the array element within it, both 0 for this
    // descriptor; records 2, 3 and 6 below show them with other values.
    c0[3] = 0;
    c0[4] = 0;
    // Swizzles are stored resolved: identity becomes the channel's own number, counting R as 1, so
    // words 5 and 6 are both 1.
    c0[5] = 1; /* identity R */
    c0[6] = 1; /* R */
    c0[7] = 6; /* ONE */
    c0[8] = 5; /* ZERO */
    c0[9] = VK_IMAGE_VIEW_TYPE_2D;
    // The Vulkan enum value itself, not the hardware's compare code, and present although
    // comparison is off.
    c0[10] = VK_COMPARE_OP_GREATER;
    c0[11] = f(0.5f);
    c0[12] = f(3.0f);
    c0[13] = 0;
    // Words 25 to 31 describe the sampler in Vulkan enum values. They are there because this
    // sampler needs patching, as the rebind further down shows.
    c0[25] = VK_SAMPLER_REDUCTION_MODE_MAX;
    c0[26] = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    c0[27] = VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    c0[28] = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    c0[29] = VK_FILTER_LINEAR;
    c0[30] = VK_FILTER_LINEAR;
    c0[31] = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    for (uint32_t k = 0; k < 32; ++k)
        EXPECT_EQ(record(0)[k], c0[k]) << "combined word " << k;

    /* Never written: no record. */
    for (uint32_t k = 0; k < 32; ++k)
        EXPECT_EQ(record(1)[k], 0u) << "unwritten word " << k;
    // A combined descriptor without a sampler marks it in the compare word, where 0 would read as
    // the op NEVER.
    EXPECT_EQ(record(2)[10], VARNO5_PATCH_NO_SAMPLER);
    EXPECT_EQ(record(2)[4], 2u);
    // A null descriptor still records its stages and its binding number.
    EXPECT_EQ(record(3)[0], static_cast<uint32_t>(VK_SHADER_STAGE_VERTEX_BIT));
    EXPECT_EQ(record(3)[3], 1u);
    // Position 6 was never written, but it is flagged as null, so it has a record with binding 2
    // and element 1. Position 1 is unflagged and has none.
    EXPECT_EQ(record(6)[3], 2u);
    EXPECT_EQ(record(6)[4], 1u);
    // For a uniform texel buffer both format words hold the view's format.
    EXPECT_EQ(record(7)[1], static_cast<uint32_t>(VK_FORMAT_R32G32B32A32_SFLOAT));
    EXPECT_EQ(record(7)[2], static_cast<uint32_t>(VK_FORMAT_R32G32B32A32_SFLOAT));
    EXPECT_EQ(record(8)[0], static_cast<uint32_t>(VK_SHADER_STAGE_COMPUTE_BIT));
    EXPECT_EQ(record(8)[1], static_cast<uint32_t>(VK_FORMAT_R32_SFLOAT));
    EXPECT_EQ(record(8)[2], static_cast<uint32_t>(VK_FORMAT_R32_SFLOAT));

    /* Rebinding after a change keeps only the second bind's records. */
    writeImage(0, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, v, plain);
    // Position 0 now has a sampler without patch flags, and the bind has to clear what the first
    // sampler left in its record.
    bind();
    EXPECT_EQ(patch().flags[0], viewFlags);
    EXPECT_EQ(record(0)[25], 0u);
    // The new sampler has linear filters, whose enum value is 1, so zeros in words 29 and 30 show
    // that its state is not written at all.
    for (uint32_t k = 26; k < 32; ++k)
        EXPECT_EQ(record(0)[k], 0u) << "word " << k;
    EXPECT_EQ(record(0)[11], 0u);
    // The view's flags keep position 0 flagged, so the count is the same as before.
    EXPECT_EQ(patch().flaggedCount, flagged);

    // The views and samplers are destroyed after the last bind, since a bind reads them through
    // their handles.
    __vk_DestroyBufferView(device, bv, nullptr);
    __vk_DestroySampler(device, mirror, nullptr);
    __vk_DestroySampler(device, plain, nullptr);
    __vk_DestroyImageView(device, v, nullptr);
}

/* Sampled images and input attachments: view words, the view format
 * only for sampled images. */
TEST_F(PatchTest, SampledImageAndInputAttachmentRecords) {
    const VkShaderStageFlags fs = VK_SHADER_STAGE_FRAGMENT_BIT;
    // One descriptor per binding, so the position, the binding number and the loop index below are
    // the same number.
    ASSERT_EQ(makeSet({layoutBinding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, fs),
                       layoutBinding(1, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, fs)}),
              VK_SUCCESS);
    VkImage img =
        image(VK_FORMAT_R32_SFLOAT, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                        VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT);
    VkImageView v = VK_NULL_HANDLE;
    ASSERT_EQ(createView(img, VK_FORMAT_R32_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, &v), VK_SUCCESS);
    writeImage(0, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, v, VK_NULL_HANDLE);
    writeImage(1, 0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, v, VK_NULL_HANDLE);
    bind();
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The same flags for both types: they come from the view, which is shared.
        EXPECT_EQ(patch().flags[i], 0x700u | 0x50u);
        uint32_t expected[32] = {};
        expected[0] = VK_SHADER_STAGE_FRAGMENT_BIT;
        expected[1] = VK_FORMAT_R32_SFLOAT;
        expected[2] = i == 0 ? static_cast<uint32_t>(VK_FORMAT_R32_SFLOAT) : 0u;
        expected[3] = i;
        // The view has no swizzle, so the words hold the channel numbers 1 to 4.
        for (uint32_t c = 0; c < 4; ++c)
            expected[5 + c] = c + 1;
        expected[9] = VK_IMAGE_VIEW_TYPE_2D;
        // The remaining words must be 0. That includes word 10, as the mark for an absent sampler
        // belongs to combined descriptors and these two types have no sampler.
        for (uint32_t k = 0; k < 32; ++k)
            EXPECT_EQ(record(i)[k], expected[k]) << "word " << k;
    }
    EXPECT_EQ(patch().flaggedCount, 2u);
    __vk_DestroyImageView(device, v, nullptr);
}

/* A combined descriptor of a two-plane 4:2:0 view with a YCbCr
 * conversion on its sampler: flag 0x800 and words 14-24 (the view's
 * storage descriptor, model, range, plane layout, 4:2:2 flag, bit depth,
 * chroma offsets, R/B swap, chroma filter); the same view of an image of
 * an Android external format carries model word 5 and the first eight
 * words of the image's YUV record. A sampler without a conversion clears
 * the flag and leaves the words 0. */
TEST_F(PatchTest, YcbcrConversionWords) {
    const VkShaderStageFlags fs = VK_SHADER_STAGE_FRAGMENT_BIT;
    ASSERT_EQ(makeSet({layoutBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2, fs)}),
              VK_SUCCESS);
    const VkFormat format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
    // The values are picked to be told apart in the record: the two chroma offsets differ, and R
    // and B are exchanged so that the swap word becomes 1.
    VkSamplerYcbcrConversionCreateInfo yci{};
    yci.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
    yci.format = format;
    yci.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709;
    yci.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
    yci.components = {VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_R,
                      VK_COMPONENT_SWIZZLE_IDENTITY};
    yci.xChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
    yci.yChromaOffset = VK_CHROMA_LOCATION_COSITED_EVEN;
    yci.chromaFilter = VK_FILTER_LINEAR;
    VkSamplerYcbcrConversion conv = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateSamplerYcbcrConversion(device, &yci, nullptr, &conv), VK_SUCCESS);
    VkSamplerYcbcrConversionInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
    info.conversion = conv;
    VkSamplerCreateInfo sci =
        samplerInfo(VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST,
                    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    sci.pNext = &info;
    VkSampler ycbcr = VK_NULL_HANDLE;
    // Created directly, because sampler() would replace the conversion in the chain with its own
    // reduction struct.
    ASSERT_EQ(__vk_CreateSampler(device, &sci, nullptr, &ycbcr), VK_SUCCESS);
    sci.pNext = nullptr;
    VkSampler plain = sampler(sci);
    VkImage img = image(format, VK_IMAGE_USAGE_SAMPLED_BIT, 16, 16);
    ASSERT_NE(img, VK_NULL_HANDLE);
    // Built by hand, because createView has no way to chain the conversion, and the view needs the
    // same one as its sampler.
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.pNext = &info;
    vci.image = img;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView v = VK_NULL_HANDLE;
    ASSERT_EQ(__vk_CreateImageView(device, &vci, nullptr, &v), VK_SUCCESS);
    // The view must ask for conversion itself; otherwise the flag checks on the set below could
    // not succeed.
    ASSERT_NE(rec(v).patchFlags & 0x800u, 0u);
    // Both elements use the same view and differ only in the sampler, so any difference between
    // their records comes from the conversion.
    writeImage(0, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, v, ycbcr);
    writeImage(0, 1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, v, plain);
    bind();
    // The record holds the host address of the view's storage descriptor, low word first, so it
    // points into the view and must not be used after the view is destroyed.
    const uint64_t storage = reinterpret_cast<uint64_t>(&rec(v).img);
    // The expected words 14 to 24 of the record in order. The plane layout is 2 | 0x20 | 0x200 =
    // 0x222.
    const uint32_t expected[11] = {static_cast<uint32_t>(storage),
                                   static_cast<uint32_t>(storage >> 32),
                                   VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709,
                                   VK_SAMPLER_YCBCR_RANGE_ITU_NARROW,
                                   2u | 2u << 4 | 2u << 8, /* 4:2:0, two planes */
                                   0,                      /* not packed 4:2:2 */
                                   8,                      /* bits */
                                   VK_CHROMA_LOCATION_MIDPOINT,
                                   VK_CHROMA_LOCATION_COSITED_EVEN,
                                   1, /* r = B, b = R */
                                   VK_FILTER_LINEAR};
    EXPECT_NE(patch().flags[0] & 0x800u, 0u);
    for (uint32_t k = 0; k < 11; ++k)
        EXPECT_EQ(record(0)[14 + k], expected[k]) << "word " << 14 + k;
    EXPECT_EQ(patch().flags[1] & 0x800u, 0u) << "no conversion on the sampler";
    for (uint32_t k = 14; k <= 24; ++k)
        EXPECT_EQ(record(1)[k], 0u) << "word " << k;

    // From here on the name means the image struct and hides the fixture's image() function.
    __vkImage *image = reinterpret_cast<__vkImage *>(img);
    // Nine distinct words are filled in, but the record has room for eight, 17 to 24, so 0x108
    // must not appear in it.
    for (uint32_t i = 0; i < 9; ++i)
        image->androidYuv.words[i] = 0x100u + i;
    image->androidYuvValid = 1;
    // The record changes only when the set is updated again, even though the image was changed in
    // place.
    bind();
    EXPECT_EQ(record(0)[16], 5u);
    for (uint32_t k = 17; k <= 24; ++k)
        EXPECT_EQ(record(0)[k], 0x100u + (k - 17)) << "word " << k;
    // Taken back before the cleanup, so that the made-up record is no longer in force when the
    // image is destroyed.
    image->androidYuvValid = 0;
    // The conversion goes last, after the view and the sampler that were created with it.
    __vk_DestroyImageView(device, v, nullptr);
    __vk_DestroySampler(device, ycbcr, nullptr);
    __vk_DestroySampler(device, plain, nullptr);
    __vk_DestroySamplerYcbcrConversion(device, conv, nullptr);
}

/* A failing host allocation of the set's storage fails the allocation and
 * keeps nothing. */
TEST_F(PatchTest, StorageAllocationFailureKeepsNothing) {
    VkDescriptorSetLayoutBinding b =
        layoutBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4, VK_SHADER_STAGE_ALL);
    ASSERT_EQ(makeSet({b}), VK_SUCCESS);
    EXPECT_EQ(patch().count, 4u);
    // The first set is given back so that the rounds below begin with an empty pool.
    ASSERT_EQ(__vk_FreeDescriptorSets(device, pool, 1, &set), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    // Fails the host allocations behind the set's allocation and checks that nothing is kept. The
    // set is allocated from the same pool in each round.
    icdtest::expectCleanAllocationFailures(
        alloc, 10, [&] { return __vk_AllocateDescriptorSets(device, &ai, &set); },
        [&](bool ok) {
            // Only a successful round has a set to free; after a failure the handle must not be
            // used. Freeing it also matters for the pool, which has room for two sets and would
            // run out over repeated successes.
            if (ok)
                (void)__vk_FreeDescriptorSets(device, pool, 1, &set);
        });
}

} // namespace

} // namespace varno5_view_test
