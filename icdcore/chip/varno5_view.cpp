/* Sampler words and GPU sampler blocks; image-view and buffer-view
 * descriptors with their patch flags. */
#include "gpu_hw.h"
#include "varno5_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "varno5_blit_kernel.h"
#include "varno5_border.h"
#include "varno5_chip.h"
#include "varno5_cmd.h"
#include "varno5_tex_older.h"
#include "vk_buffer.h"
#include "vk_handle.h"
#include "vk_image.h"
#include "vk_memory.h"
#include "vk_physical_device.h"
#include "vk_sampler.h"
#include "vk_view.h"

namespace {

/* Hardware codes of the sampler fields. */
constexpr uint32_t kAddressCode[5] = {0, 1, 2, 3, 2}; /* mirror-clamp-to-edge clamps */
// Indexed by VkCompareOp, so the order must follow the enum: NEVER (0) gives 7 and ALWAYS (7)
// gives 6.
constexpr uint32_t kCompareCode[8] = {7, 2, 4, 0, 3, 5, 1, 6};
/* Mipmap modes 0 nearest, 1 linear, 2 the internal "no mipmapping". */
constexpr uint32_t kMipCode[3] = {1, 2, 0};
// The same code means nearest in the filter fields and in the mipmap field, so one constant can
// force all three.
constexpr uint32_t kNearest = 1;

/* Border mode of a VkBorderColor: transparent 0, opaque black 1, white 3. */
uint32_t borderMode(VkBorderColor c) {
    // The Vulkan enum alternates the float and integer form of each colour, so each mode stands
    // twice: values 4 and 5 are both white.
    static const uint32_t kModes[6] = {
        HW_SH_TX_BORDER_MODE_TRANSPARENT_BLACK, HW_SH_TX_BORDER_MODE_TRANSPARENT_BLACK,
        HW_SH_TX_BORDER_MODE_OPAQUE_BLACK,      HW_SH_TX_BORDER_MODE_OPAQUE_BLACK,
        HW_SH_TX_BORDER_MODE_OPAQUE_WHITE,      HW_SH_TX_BORDER_MODE_OPAQUE_WHITE};
    return static_cast<uint32_t>(c) < 6 ? kModes[c] : 0u;
}

uint32_t addressCode(VkSamplerAddressMode m) {
    // Modes beyond the table get 2, the code of clamp-to-edge.
    return static_cast<uint32_t>(m) < 5 ? kAddressCode[m] : 2u;
}
uint32_t filterCode(VkFilter f) {
    // Any filter other than nearest is programmed as linear.
    return f == VK_FILTER_NEAREST ? 1u : 2u;
}
uint32_t mipCode(uint32_t m) {
    // Unknown modes get 2, the code of linear mipmapping.
    return m < 3 ? kMipCode[m] : 2u;
}
uint32_t compareCode(VkCompareOp op) {
    // Operators outside the table fall back to 6, the code of ALWAYS.
    return static_cast<uint32_t>(op) < 8 ? kCompareCode[op] : 6u;
}

bool feature(const __vkDevice *dev, enum hw_feature f) {
    return varno5_feature(dev->row3d, f) != 0;
}

bool anyMirrorClamp(const VkSamplerCreateInfo *ci) {
    return ci->addressModeU == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE ||
           ci->addressModeV == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE ||
           ci->addressModeW == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
}

/* Linear filtering cannot follow an emulated mirror: all codes nearest. */
bool forcedNearest(const VkSamplerCreateInfo *ci) {
    // One linear setting among the three is enough. Without mirror-clamp the filters of the create
    // info are kept.
    return anyMirrorClamp(ci) &&
           (ci->minFilter == VK_FILTER_LINEAR || ci->magFilter == VK_FILTER_LINEAR ||
            ci->mipmapMode == VK_SAMPLER_MIPMAP_MODE_LINEAR);
}

bool minMaxReduction(VkSamplerReductionMode r) {
    return r == VK_SAMPLER_REDUCTION_MODE_MIN || r == VK_SAMPLER_REDUCTION_MODE_MAX;
}

uint32_t floatBits(float f) {
    // Copying the bytes reads the bit pattern without breaking the aliasing rules.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

/* 8.8 fixed point of |f| from its IEEE bits: exponent e, shift 142 - e;
 * below e = 119 the value is under 1/256 and gives 0. */
constexpr uint32_t kMantissaBits = 23;
// The low 23 bits, which hold the fraction without its implied leading one.
constexpr uint32_t kMantissaMask = (1u << kMantissaBits) - 1u;

uint32_t fixedMagnitude(uint32_t bits) {
    // The caller must have limited the exponent to 119 or more and below its own cap; far smaller
    // exponents would shift by 32 or more, which is undefined. For 1.5f, e is 127 and 0xC00000 >>
    // 15 gives 0x180, which is 1.5 x 256. Lower bits are cut off, not rounded.
    const uint32_t e = (bits >> kMantissaBits) & 0xFFu;
    return ((bits & kMantissaMask) | 1u << kMantissaBits) >> (142u - e);
}

/* A signed fixed-point field of the given mask: its largest positive
 * value, its most negative one, and a negative value in two's complement. */
struct SignedField {
    // All bits of the field, shifted down to bit 0. A mask of 0x1FFF, for example, gives 0x0FFF as
    // the largest value and 0x1000 as the most negative one.
    uint32_t mask;
    uint32_t largest() const { return mask >> 1; }
    uint32_t mostNegative() const { return (mask >> 1) + 1u; }
    // Unsigned subtraction wraps by definition, and the mask then drops the sign bits above the
    // field so they cannot spill into its neighbours.
    uint32_t negated(uint32_t v) const { return (0u - v) & mask; }
};
/* The bias: SH_TX_BIAS's VALUE; the level of detail: SH_TX_LOD's fields. */
constexpr SignedField kBiasField = {HW_SH_TX_BIAS_VALUE__MASK >> HW_SH_TX_BIAS_VALUE__SHIFT};
// The width is taken from the maximum field and used for the minimum too, since varno5_lodFixed
// converts both.
constexpr SignedField kLodField = {HW_SH_TX_LOD_MAX__MASK >> HW_SH_TX_LOD_MAX__SHIFT};

/* The maximum anisotropy ratio a sampler filters with, rounded to a whole
 * ratio (0 when it filters isotropically). Both sampler layouts carry whole
 * ratios only: the Ext block's five-bit field holds the ratio itself (1 to
 * 16, no room for a fraction), and the classic word the log2 of the same
 * whole ratio, so that a sampler filters alike on every generation. */
uint32_t anisotropyRatio(const VkSamplerCreateInfo *ci) {
    if (!ci->anisotropyEnable)
        return 0;
    // Adding a half before truncating rounds to the nearest ratio: 2.4 gives 2 and 2.5 gives 3.
    return static_cast<uint32_t>(std::trunc(ci->maxAnisotropy + 0.5f));
}

/* The classic anisotropy word: the ratio's fixed-point log2. */
uint32_t anisotropyField(const VkSamplerCreateInfo *ci) {
    // Returning early keeps the ratio 0 of a disabled sampler away from the logarithm.
    if (!ci->anisotropyEnable)
        return 0;
    return varno5_helper_log2Fixed(anisotropyRatio(ci));
}

/* Sampler the texture unit reads an input attachment or a texel buffer
 * through: nearest, no mipmapping, edge clamp, level 0 only. */
VkSamplerCreateInfo internalTemplate() {
    VkSamplerCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    ci.magFilter = VK_FILTER_NEAREST;
    ci.minFilter = VK_FILTER_NEAREST;
    // Not a Vulkan value: mipCode turns this 2 into hardware code 0.
    ci.mipmapMode = static_cast<VkSamplerMipmapMode>(2);
    ci.addressModeU = ci.addressModeV = ci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    ci.maxAnisotropy = 1.0f;
    ci.compareOp = VK_COMPARE_OP_ALWAYS;
    // The converters raise the negative minimum to 0, while the maximum of 0.1 becomes 25 in 8.8
    // fixed point, a tenth of a level.
    ci.minLod = -0.1f;
    ci.maxLod = 0.1f;
    ci.borderColor = static_cast<VkBorderColor>(0);
    return ci;
}

bool extLayout(const __vkDevice *dev) {
    return feature(dev, HW_FEATURE_TEXTURE_DESC_EXT);
}

/* The converter of the device's generation (its helper table), or of the
 * device's layout when no chip module is built. */
VkResult convertSampler(__vkDevice *dev, const VkSamplerCreateInfo *ci,
                        VkSamplerReductionMode reduction, HwSampler *out) {
    // The module's own converter takes precedence; the layout test below matters only without one.
    if (dev->chipModule != nullptr)
        return dev->chipModule->helpers.convertHwSampler(dev, ci, reduction, out);
    if (extLayout(dev))
        return varno5_helper_convertHwSamplerExt(dev, ci, reduction, out);
    // The classic converter only fills words in the record and returns nothing, so this path
    // cannot fail.
    varno5_helper_convertHwSampler(dev, ci, reduction, out);
    return VK_SUCCESS;
}

// Exactly one of view and bufferView is given by the callers here; the other is null.
VkResult convertTx(__vkDevice *dev, __vkImageView *view, __vkBufferView *bufferView,
                   HwTxDesc *out) {
    if (dev->chipModule != nullptr)
        return dev->chipModule->helpers.convertHwTxDesc(dev, view, bufferView, out);
    return extLayout(dev) ? varno5_helper_convertHwTxDescExt(dev, view, bufferView, out)
                          : varno5_helper_convertHwTxDesc(dev, view, bufferView, out);
}

void *allocRecord(const VkAllocationCallbacks &a, size_t bytes, VkSystemAllocationScope scope) {
    void *p = a.pfnAllocation(a.pUserData, bytes, 8, scope);
    // The zeroed record matters for cleanup: a null memory handle means "nothing made yet", so a
    // partly filled record can be handed to the free functions.
    if (p != nullptr)
        std::memset(p, 0, bytes);
    return p;
}

/* Reports the texture descriptors of an object as freed, then frees them. */
void releaseTx(__vkDevice *dev, HwTxDesc *tx, VkObjectType type, uint64_t handle) {
    // The reports need the memory objects, so they must come before the descriptors are freed.
    // Parts without memory are not reported.
    for (uint32_t i = 0; i < VARNO5_MAX_FORMAT_PARTS; ++i)
        if (tx[i].memory != VK_NULL_HANDLE)
            __vki_SetDeviceMemoryReport(dev, __vk_FromHandle<__vkDeviceMemory>(tx[i].memory), type,
                                        handle, VK_DEVICE_MEMORY_REPORT_EVENT_TYPE_FREE_EXT);
    varno5_helper_freeHwTxDesc(dev, tx, VARNO5_MAX_FORMAT_PARTS);
}

bool inRange(uint32_t v, uint32_t lo, uint32_t hi) {
    // Both ends belong to the range.
    return v >= lo && v <= hi;
}

bool oneOf(uint32_t v, std::initializer_list<uint32_t> list) {
    for (uint32_t x : list)
        if (x == v)
            return true;
    return false;
}

uint32_t residentOf(const __vkImage *img) {
    // The storage format word of the image itself, which can differ from that of a view on it.
    return img->formatInfo.words[__VK_FI_STORAGE];
}

/* Image formats whose depth or input-attachment reads go through the
 * texture unit with the internal sampler. */
bool sampledAttachmentFormat(uint32_t f) {
    return oneOf(f,
                 {VK_FORMAT_D16_UNORM, VK_FORMAT_X8_D24_UNORM_PACK32, VK_FORMAT_D24_UNORM_S8_UINT,
                  VK_FORMAT_A1R5G5B5_UNORM_PACK16, VK_FORMAT_R8G8B8A8_SRGB, VK_FORMAT_B8G8R8A8_SRGB,
                  VK_FORMAT_A8B8G8R8_SRGB_PACK32, VK_FORMAT_A2R10G10B10_UNORM_PACK32,
                  VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2B10G10R10_UINT_PACK32});
}

void freeImageViewRecord(__vkDevice *dev, __vkImageView *view, varno5_imageView *r) {
    // Works on a half-built record as well, so creation errors and destruction share it. Only the
    // first set of descriptors is reported as freed; the second is freed without a report.
    releaseTx(dev, r->tx, VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view));
    varno5_helper_freeHwTxDesc(dev, r->tx2, VARNO5_MAX_FORMAT_PARTS);
    varno5_freeHwSampler(dev, &r->inputSampler);
    view->allocator.pfnFree(view->allocator.pUserData, r);
    // Cleared so that a later destroy call finds no record and does not free it twice.
    view->chipPart = nullptr;
}

void freeBufferViewRecord(__vkDevice *dev, __vkBufferView *view, varno5_bufferView *r) {
    // The buffer-view counterpart: descriptors and sampler go before the record that holds their
    // handles.
    releaseTx(dev, r->tx, VK_OBJECT_TYPE_BUFFER_VIEW, reinterpret_cast<uint64_t>(view));
    varno5_freeHwSampler(dev, &r->sampler);
    view->allocator.pfnFree(view->allocator.pUserData, r);
    view->chipPart = nullptr;
}

} // namespace

uint32_t varno5_lodBiasFixed(float f) {
    const uint32_t bits = floatBits(f);
    const uint32_t e = (bits >> 23) & 0xFFu;
    const bool negative = (bits >> 31) != 0;
    // Below 1/256 the result would be 0 anyway, and the return also keeps the shift in
    // fixedMagnitude in range.
    if (e < 119)
        return 0;
    // An exponent of 134 means a magnitude of 128 or more, which saturates by sign. Infinities and
    // NaNs have exponent 255 and end here too.
    if (e >= 134)
        return negative ? kBiasField.mostNegative() : kBiasField.largest();
    const uint32_t v = fixedMagnitude(bits);
    // A bias of -0.5 has magnitude 0x80 and is stored as its two's complement within the field.
    return negative ? kBiasField.negated(v) : v;
}

uint32_t varno5_lodFixed(float f) {
    const uint32_t bits = floatBits(f);
    const uint32_t e = (bits >> 23) & 0xFFu;
    const bool negative = (bits >> 31) != 0;
    if (e < 119)
        return 0;
    // The level field saturates at 16 rather than 128, so a maximum such as VK_LOD_CLAMP_NONE
    // (1000.0) becomes the largest value. In range, 2.0 gives 0x200.
    if (e >= 131)
        return negative ? kLodField.mostNegative() : kLodField.largest();
    const uint32_t v = fixedMagnitude(bits);
    return negative ? kLodField.negated(v) : v;
}

void varno5_helper_convertHwSampler(__vkDevice *device, const VkSamplerCreateInfo *ci,
                                    VkSamplerReductionMode reduction, HwSampler *out) {
    // Min and max reductions force nearest here because the classic control word is given no
    // reduction code; the Ext converter has a field for it and forces nearest for mirror-clamp
    // alone.
    const bool nearest = forcedNearest(ci) || minMaxReduction(reduction);
    const uint32_t minCode = nearest ? kNearest : filterCode(ci->minFilter);
    const uint32_t magCode = nearest ? kNearest : filterCode(ci->magFilter);
    const uint32_t mip = nearest ? kNearest : mipCode(ci->mipmapMode);
    const bool bothNearest =
        ci->minFilter == VK_FILTER_NEAREST && ci->magFilter == VK_FILTER_NEAREST;
    // Set when at least one requested filter is not nearest, on chips without the feature. It
    // looks at the request, not at the forced codes, and is wider than the Ext rule, which wants
    // both filters linear.
    const bool linearFilter = !bothNearest && !feature(device, HW_FEATURE_FILTER_LINEAR_BIT);
    out->control = hw_sh_tx_control_base(1) | hw_sh_tx_control_linear_filter(linearFilter) |
                   hw_sh_tx_control_address_u(addressCode(ci->addressModeU)) |
                   hw_sh_tx_control_address_v(addressCode(ci->addressModeV)) |
                   hw_sh_tx_control_address_w(addressCode(ci->addressModeW)) |
                   hw_sh_tx_control_min(minCode) | hw_sh_tx_control_mip(mip) |
                   hw_sh_tx_control_mag(magCode) |
                   hw_sh_tx_control_compare_enable(ci->compareEnable ? 1u : 0u) |
                   hw_sh_tx_control_compare_op(compareCode(ci->compareOp));
    // The unnormalized bit is set only where the chip has it; elsewhere varno5_createSampler
    // raises a patch flag on the same feature test.
    out->border = hw_sh_tx_border_mode(borderMode(ci->borderColor)) |
                  hw_sh_tx_border_unnormalized(feature(device, HW_FEATURE_UNNORMALIZED_BIT27) &&
                                               ci->unnormalizedCoordinates);
    // A negative minimum is raised to 0 before conversion, so the field never holds a negative
    // level.
    const uint32_t minLod = varno5_lodFixed(ci->minLod < 0.0f ? 0.0f : ci->minLod);
    out->lodRange = hw_sh_tx_lod_min(minLod) | hw_sh_tx_lod_max(varno5_lodFixed(ci->maxLod));
    const uint32_t bias = varno5_lodBiasFixed(ci->mipLodBias);
    // The enable bit follows the converted value: a bias of 0.001 is under 1/256, becomes 0 and
    // leaves the bias off.
    out->lodBias = hw_sh_tx_bias_value(bias) | hw_sh_tx_bias_enable(bias != 0 ? 1u : 0u);
    out->anisotropy = anisotropyField(ci);
    // The requested minimum is kept as a float too, without the clamp applied to the register
    // field.
    out->minLod = ci->minLod;
    // This layout has no GPU block; the null handle makes varno5_freeHwSampler skip the free.
    out->descriptorMemory = VK_NULL_HANDLE;
}

VkResult varno5_helper_convertHwSamplerExt(__vkDevice *device, const VkSamplerCreateInfo *ci,
                                           VkSamplerReductionMode reduction, HwSampler *out) {
    const VkDevice handle = __vk_ToHandle(device);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = VARNO5_SAMPLER_BLOCK_BYTES;
    // The block is written through a CPU mapping just below, so this memory type must be
    // host-visible.
    ai.memoryTypeIndex = 0;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    VkResult r = __vk_AllocateMemory(handle, &ai, nullptr, &mem);
    void *cpu = nullptr;
    if (r == VK_SUCCESS)
        r = __vk_MapMemory(handle, mem, 0, VK_WHOLE_SIZE, 0, &cpu);
    // Covers both steps: memory that was allocated but could not be mapped is given back, and the
    // null handle tells the caller that it owns nothing.
    if (r != VK_SUCCESS) {
        __vk_FreeMemory(handle, mem, nullptr);
        out->descriptorMemory = VK_NULL_HANDLE;
        return r;
    }
    // From here the record owns the block until varno5_freeHwSampler. Nothing below can fail, so
    // no further cleanup is needed.
    out->descriptorMemory = mem;

    const bool nearest = forcedNearest(ci);
    const uint32_t minCode = nearest ? kNearest : filterCode(ci->minFilter);
    const uint32_t magCode = nearest ? kNearest : filterCode(ci->magFilter);
    const uint32_t mip = nearest ? kNearest : mipCode(ci->mipmapMode);
    // A compare sampler gets code 1 whatever its reduction mode; otherwise the enum value is the
    // code: average 0, min 1, max 2.
    const uint32_t reductionCode = ci->compareEnable ? 1u : static_cast<uint32_t>(reduction) & 3u;
    const bool bothLinear = ci->minFilter == VK_FILTER_LINEAR && ci->magFilter == VK_FILTER_LINEAR;
    // With the feature the border is one of the fixed modes; without it the mode is the carried
    // one. The colour words at the end of the block are written in both cases.
    const uint32_t border = feature(device, HW_FEATURE_BORDER_COLOR_TABLE)
                                ? borderMode(ci->borderColor)
                                : HW_SH_TX_BORDER_MODE_CARRIED;
    const bool unnormalized =
        feature(device, HW_FEATURE_UNNORMALIZED_BIT27) && ci->unnormalizedCoordinates;
    // Holds just the words ahead of the border colour; those not set below stay 0.
    uint32_t words[HW_SMP_EXT_BORDER_INDEX] = {};
    words[HW_SMP_EXT_CONTROL_INDEX] =
        hw_smp_ext_control_mip(mip) | hw_smp_ext_control_mag(magCode) |
        hw_smp_ext_control_min(minCode) |
        hw_smp_ext_control_anisotropy(ci->anisotropyEnable ? 1u : 0u) |
        hw_smp_ext_control_reduction(reductionCode) |
        hw_smp_ext_control_address_u(addressCode(ci->addressModeU)) |
        hw_smp_ext_control_address_v(addressCode(ci->addressModeV)) |
        hw_smp_ext_control_address_w(addressCode(ci->addressModeW)) |
        hw_smp_ext_control_compare_op(compareCode(ci->compareOp)) |
        hw_smp_ext_control_linear_filter(
            bothLinear && !feature(device, HW_FEATURE_FILTER_LINEAR_BIT) ? 1u : 0u) |
        hw_smp_ext_control_valid(1) | hw_smp_ext_control_border_mode(border) |
        hw_smp_ext_control_unnormalized(unnormalized ? 1u : 0u);
    words[HW_SMP_EXT_LOD_INDEX] =
        hw_smp_ext_lod_min(varno5_lodFixed(ci->minLod < 0.0f ? 0.0f : ci->minLod)) |
        hw_smp_ext_lod_max(varno5_lodFixed(ci->maxLod));
    /* The bias itself beside its flag, as in the classic bias register:
     * the flag alone would leave the texture unit no value to add. */
    const uint32_t bias = varno5_lodBiasFixed(ci->mipLodBias);
    /* The Ext field holds the ratio itself: five bits hold every ratio up
     * to the device's limit of 16, which no five bits of its log2 in 8.8
     * fixed point would (2, 4, 8 and 16 all have the same low bits). */
    const uint32_t ratioLimit =
        HW_SMP_EXT_BIAS_ANISOTROPY__MASK >> HW_SMP_EXT_BIAS_ANISOTROPY__SHIFT;
    // The ratio is capped at what the field can hold, so an oversized request cannot spill into
    // neighbouring bits.
    words[HW_SMP_EXT_BIAS_INDEX] =
        hw_smp_ext_bias_value(bias) | hw_smp_ext_bias_enable(bias != 0 ? 1u : 0u) |
        hw_smp_ext_bias_anisotropy(std::min<uint32_t>(anisotropyRatio(ci), ratioLimit));

    /* Border colour: float channels as 1.0f, integer ones as 1. */
    const uint32_t one = (ci->borderColor & 1u) != 0 ? 1u : floatBits(1.0f);
    // Odd enum values are the integer colours, so the low bit picks 1 over 1.0f. Only the two
    // whites have non-zero colour channels: value 4 gives 0x3F800000 in each and value 5 gives 1.
    const uint32_t rgb = ci->borderColor >= VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE &&
                                 ci->borderColor <= VK_BORDER_COLOR_INT_OPAQUE_WHITE
                             ? one
                             : 0u;
    const uint32_t colour[4] = {rgb, rgb, rgb, one};

    unsigned char *b = static_cast<unsigned char *>(cpu);
    // The whole block is cleared first, so bytes that neither copy reaches are 0. The colour
    // starts where the words array ends, and the two copies do not overlap.
    std::memset(b, 0, VARNO5_SAMPLER_BLOCK_BYTES);
    std::memcpy(b, words, sizeof words);
    std::memcpy(b + HW_SMP_EXT_BORDER_INDEX * sizeof(uint32_t), colour, sizeof colour);
    return VK_SUCCESS;
}

void varno5_freeHwSampler(__vkDevice *device, HwSampler *sampler) {
    if (sampler->descriptorMemory != VK_NULL_HANDLE)
        __vk_FreeMemory(__vk_ToHandle(device), sampler->descriptorMemory, nullptr);
    // Resetting the handle makes a second call on the same record harmless.
    sampler->descriptorMemory = VK_NULL_HANDLE;
}

VkResult varno5_createSampler(__vkDevice *device, __vkSampler *sampler) {
    HwSampler *hw = static_cast<HwSampler *>(
        allocRecord(sampler->allocator, sizeof(HwSampler), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (hw == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    const VkSamplerCreateInfo *ci = &sampler->createInfo;
    const VkResult r = convertSampler(device, ci, sampler->reductionMode, hw);
    // Nothing has been attached to the sampler yet, so dropping the record is enough; chipData is
    // set only once everything has succeeded.
    if (r != VK_SUCCESS) {
        sampler->allocator.pfnFree(sampler->allocator.pUserData, hw);
        return r;
    }
    // Same feature test as in the converters, with the opposite sense: either the hardware bit is
    // set or this flag is, never both.
    if (ci->unnormalizedCoordinates && !feature(device, HW_FEATURE_UNNORMALIZED_BIT27))
        hw->patchFlags |= VARNO5_SAMPLER_PATCH_UNNORMALIZED;
    // Only the minification filter counts for this flag; a linear magnification filter alone does
    // not raise it.
    if (minMaxReduction(sampler->reductionMode) && ci->minFilter == VK_FILTER_LINEAR)
        hw->patchFlags |= VARNO5_SAMPLER_PATCH_REDUCTION;
    if (anyMirrorClamp(ci))
        hw->patchFlags |= VARNO5_SAMPLER_PATCH_MIRROR_CLAMP;
    // Needed only where the texture units do not supply border colours themselves and this sampler
    // has a border state.
    if (varno5_unitsGiveBorder(device->row3d) == 0 && varno5_borderState(ci) != 0)
        hw->patchFlags |= VARNO5_SAMPLER_PATCH_BORDER;
    sampler->chipData = hw;
    return VK_SUCCESS;
}

void varno5_destroySampler(__vkDevice *device, __vkSampler *sampler) {
    HwSampler *hw = static_cast<HwSampler *>(sampler->chipData);
    // Creation that failed leaves chipData unset, so there is nothing to free.
    if (hw == nullptr)
        return;
    varno5_freeHwSampler(device, hw);
    sampler->allocator.pfnFree(sampler->allocator.pUserData, hw);
    sampler->chipData = nullptr;
}

VkResult varno5_createImageView(__vkDevice *device, __vkImageView *view) {
    const __vkImage *img = __vk_FromHandle<const __vkImage>(view->createInfo.image);
    if (img == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    varno5_imageView *r = static_cast<varno5_imageView *>(
        allocRecord(view->allocator, sizeof(varno5_imageView), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (r == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    // Attached before it is filled; the failure path clears the pointer again along with freeing
    // the record.
    view->chipPart = r;

    const VkImageUsageFlags usage = view->usage;
    const uint32_t viewFormat = static_cast<uint32_t>(view->createInfo.format);
    // The format the view is stored as, or 0 without storage information. It can change twice: to
    // the view's own format just below, and to the image's for some render targets. The last value
    // drives the format flags near the end.
    uint32_t fmt =
        view->storageFormatInfo != nullptr ? view->storageFormatInfo->words[__VK_FI_STORAGE] : 0u;
    if (varno5_viewKeepsOwnOrder(device, img, viewFormat) != 0)
        fmt = viewFormat;
    const __vkFormatInfo *own =
        __vki_PhysicalDeviceFormatInfo(device->physicalDevice, view->createInfo.format);
    // Format features depend on the tiling, so the blit tests below must read the word that
    // matches how the image was created.
    const uint32_t features = img->createInfo.tiling == VK_IMAGE_TILING_LINEAR
                                  ? own->words[__VK_FI_LINEAR]
                                  : own->words[__VK_FI_OPTIMAL];

    // Raised only when the format in use is still the view's own and the view is not a
    // reinterpreted plane.
    if (view->conversion != VK_NULL_HANDLE && viewFormat == fmt && !view->reinterpretedPlane)
        r->patchFlags |= VARNO5_VIEW_PATCH_YCBCR;

    VkResult res = VK_SUCCESS;
    // Transfer sources get a texture descriptor only if the format can be blitted from, as blits
    // may read through the texture unit.
    if ((usage & VK_IMAGE_USAGE_SAMPLED_BIT) || ((usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) &&
                                                 (features & VK_FORMAT_FEATURE_BLIT_SRC_BIT))) {
        res = convertTx(device, view, nullptr, r->tx);
        // An unsupported format leaves the view without a texture descriptor instead of failing
        // its creation; other errors undo everything.
        if (res != VK_SUCCESS && res != VK_ERROR_FORMAT_NOT_SUPPORTED)
            goto fail;
    }
    if ((usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) ||
        ((usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) &&
         (features & VK_FORMAT_FEATURE_BLIT_DST_BIT))) {
        /* 4-sample 64-bit images without wide MSAA render in their own
         * layout. */
        if (img->formatInfo.words[__VK_FI_BITS] == 64 && img->sampleCount == 4 &&
            !feature(device, HW_FEATURE_DEVICE_SWITCH_A))
            fmt = residentOf(img);
        /* Only a colour attachment is drawn into through this descriptor:
         * blits and copies into the image run on the engines and kernels,
         * so a blit destination without a render-target code keeps none. */
        res = varno5_helper_convertHwPEDesc(device, fmt, 0, &r->pe);
        // For a colour attachment every error is fatal. For a mere blit destination a missing
        // render-target format is accepted.
        if (res != VK_SUCCESS &&
            ((usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) || res != VK_ERROR_FORMAT_NOT_SUPPORTED))
            goto fail;
    }
    if (usage & VK_IMAGE_USAGE_STORAGE_BIT) {
        res = varno5_helper_convertHwImgDesc(device, view, nullptr, nullptr, &r->img, nullptr);
        // A failed image descriptor is fatal only if the image was created without sampled usage.
        if (res != VK_SUCCESS && !(img->createInfo.usage & VK_IMAGE_USAGE_SAMPLED_BIT))
            goto fail;
    }
    if (usage &
        (VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT)) {
        const bool single = img->createInfo.samples == VK_SAMPLE_COUNT_1_BIT;
        // The test uses the image's format, not the view's. The later depth block tests the
        // opposite, so the internal sampler is never converted twice for one view, which would
        // lose the first one's memory.
        if (single && sampledAttachmentFormat(img->createInfo.format)) {
            const VkSamplerCreateInfo t = internalTemplate();
            res = convertSampler(device, &t, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE,
                                 &r->inputSampler);
            if (res != VK_SUCCESS)
                goto fail;
            // The sampled or blit path above may have made this descriptor already; converting
            // again would overwrite its memory handle.
            if (!varno5_txMade(&r->tx[0])) {
                res = convertTx(device, view, nullptr, r->tx);
                if (res != VK_SUCCESS && res != VK_ERROR_FORMAT_NOT_SUPPORTED)
                    goto fail;
            }
        } else {
            // The result is ignored on purpose: the view stays valid without this descriptor.
            if (usage & VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT)
                (void)varno5_helper_convertHwImgDesc(device, view, nullptr, nullptr, &r->img,
                                                     nullptr);
            // Multisampled attachments get a texture descriptor but no internal sampler.
            if (!single && !varno5_txMade(&r->tx[0])) {
                res = convertTx(device, view, nullptr, r->tx);
                if (res != VK_SUCCESS && res != VK_ERROR_FORMAT_NOT_SUPPORTED)
                    goto fail;
            }
        }
    }

    /* A single-sampled depth attachment of the other depth formats is read
     * as a texture too, by the depth-bounds test: its descriptor and the
     * sampler it is read with. */
    if ((usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0 &&
        img->createInfo.samples == VK_SAMPLE_COUNT_1_BIT &&
        !sampledAttachmentFormat(img->createInfo.format) &&
        (view->createInfo.subresourceRange.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT) != 0) {
        const VkSamplerCreateInfo t = internalTemplate();
        res = convertSampler(device, &t, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE,
                             &r->inputSampler);
        if (res != VK_SUCCESS)
            goto fail;
        // Made only if no earlier step did, for the same ownership reason as above.
        if (!varno5_txMade(&r->tx[0])) {
            res = convertTx(device, view, nullptr, r->tx);
            if (res != VK_SUCCESS && res != VK_ERROR_FORMAT_NOT_SUPPORTED)
                goto fail;
        }
    }
    if (usage & VK_IMAGE_USAGE_STORAGE_BIT)
        r->patchFlags |= VARNO5_VIEW_PATCH_STORAGE;
    if (usage & VK_IMAGE_USAGE_SAMPLED_BIT)
        r->patchFlags |= VARNO5_VIEW_PATCH_SAMPLED;
    /* A view with a YCbCr conversion is sampled clamped to the edge. */
    if ((usage & VK_IMAGE_USAGE_SAMPLED_BIT) && view->conversion == VK_NULL_HANDLE &&
        varno5_unitsGiveBorder(device->row3d) == 0 &&
        varno5_borderView(view) != varno5_borderViewPlain())
        r->patchFlags |= VARNO5_VIEW_PATCH_BORDER;
    {
        uint32_t formatFlags = 0;
        const uint32_t resident = residentOf(img);
        // The 16-bit flag also depends on how the image is stored, so a view whose storage differs
        // from its format does not get it.
        if (oneOf(fmt, {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SNORM}) &&
            resident == fmt)
            formatFlags = VARNO5_VIEW_PATCH_UNORM16;
        else if (fmt == VK_FORMAT_R16G16B16A16_UNORM && (resident == VK_FORMAT_R16G16B16A16_UNORM ||
                                                         resident == VK_FORMAT_R16G16B16A16_UINT))
            formatFlags = VARNO5_VIEW_PATCH_UNORM16;
        else if (inRange(fmt, VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_SFLOAT) ||
                 fmt == VK_FORMAT_D32_SFLOAT)
            formatFlags = VARNO5_VIEW_PATCH_32BIT;
        else if (inRange(fmt, HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART,
                         HW_INTERNAL_FORMAT_R32G32_UINT_TWO_PART))
            formatFlags = VARNO5_VIEW_PATCH_TWO_PART | VARNO5_VIEW_PATCH_32BIT;
        else if (fmt == VK_FORMAT_D16_UNORM)
            formatFlags = VARNO5_VIEW_PATCH_D16;
        // The storage format is recorded only together with a flag; otherwise it keeps the 0 of
        // the fresh record.
        if (formatFlags != 0) {
            r->patchFlags |= formatFlags;
            r->storageFormat = fmt;
        }
    }
    // Marks a view of an image that allows block-texel views when the view's own format is
    // uncompressed.
    if ((img->createInfo.flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) &&
        own->words[__VK_FI_COMPRESSED] == 0)
        r->blockTexelView = 1;
    // Returned explicitly because res may still hold an error that was accepted above.
    return VK_SUCCESS;

fail:
    // Releases whatever was made before the error; steps not reached left null handles in the
    // zeroed record.
    freeImageViewRecord(device, view, r);
    return res;
}

VkResult varno5_destroyImageView(__vkDevice *device, __vkImageView *view) {
    varno5_imageView *r = static_cast<varno5_imageView *>(view->chipPart);
    if (r != nullptr)
        freeImageViewRecord(device, view, r);
    return VK_SUCCESS;
}

VkResult varno5_createBufferView(__vkDevice *device, __vkBufferView *view) {
    const __vkBuffer *buf = __vk_FromHandle<const __vkBuffer>(view->createInfo.buffer);
    if (buf == nullptr)
        return VK_ERROR_INITIALIZATION_FAILED;
    varno5_bufferView *r = static_cast<varno5_bufferView *>(
        allocRecord(view->allocator, sizeof(varno5_bufferView), VK_SYSTEM_ALLOCATION_SCOPE_OBJECT));
    if (r == nullptr)
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    view->chipPart = r;
    // Usage comes from the buffer, so a buffer with both texel usages runs through both branches
    // below.
    const VkBufferUsageFlags usage = buf->createInfo.usage;
    const uint32_t format = static_cast<uint32_t>(view->createInfo.format);
    VkResult res = VK_SUCCESS;
    if (usage & VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT) {
        r->format = format;
        r->patchFlags |= VARNO5_VIEW_PATCH_STORAGE_TEXEL;
        /* A format without an image format word (the 128-bit ones) leaves
         * the view without image access rather than failing a valid view. */
        res = varno5_helper_convertHwImgDesc(device, nullptr, view, nullptr, &r->img, nullptr);
        if (res != VK_SUCCESS && res != VK_ERROR_FORMAT_NOT_SUPPORTED)
            goto fail;
    }
    if (usage & VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT) {
        r->format = format;
        r->patchFlags |= VARNO5_VIEW_PATCH_UNIFORM_TEXEL;
        // Non-zero means the program unpacks the texels itself, and gives the format they are read
        // as.
        const uint32_t readAs = varno5_texelBufferReadAs(view->formatInfo.words[__VK_FI_STORAGE]);
        if (readAs != 0) {
            /* Texels the program unpacks: their words describe them as
             * those of the format they are read as. */
            __vkBufferView as = *view;
            // Only the local copy gets the substitute format, so the view object keeps its real
            // one.
            as.formatInfo.words[__VK_FI_STORAGE] = readAs;
            res = varno5_helper_convertHwImgDesc(device, nullptr, &as, nullptr, &r->img, nullptr);
            if (res != VK_SUCCESS)
                goto fail;
        } else if (!(usage & VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT)) {
            (void)varno5_helper_convertHwImgDesc(device, nullptr, view, nullptr, &r->img, nullptr);
        }
        // Formats 107 to 109, the 32-bit four-channel ones, take this path too, as do all formats
        // the program unpacks.
        if (readAs != 0 ||
            inRange(format, VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SFLOAT)) {
            /* Read by image loads: no texture descriptor. */
            r->patchFlags |= VARNO5_VIEW_PATCH_UNIFORM_TEXEL_IMGLD;
        } else {
            VkSamplerCreateInfo t = internalTemplate();
            varno5_txSettings s;
            varno5_txSettingsOf(device, &s);
            // When both settings are non-zero, reads past the edge return opaque black from the
            // border instead of repeating the last texel.
            if (s.texelBuffer[0] != 0 && s.texelBuffer[1] != 0) {
                t.addressModeU = t.addressModeV = t.addressModeW =
                    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
                t.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
            }
            res =
                convertSampler(device, &t, VK_SAMPLER_REDUCTION_MODE_WEIGHTED_AVERAGE, &r->sampler);
            if (res != VK_SUCCESS)
                goto fail;
            // The sampler is already in the record at this point, so the failure path frees it
            // along with any descriptors.
            res = convertTx(device, nullptr, view, r->tx);
            if (res != VK_SUCCESS && res != VK_ERROR_FORMAT_NOT_SUPPORTED)
                goto fail;
        }
    }
    // As for image views, an accepted "format not supported" may still be in res.
    return VK_SUCCESS;

fail:
    freeBufferViewRecord(device, view, r);
    return res;
}

VkResult varno5_destroyBufferView(__vkDevice *device, __vkBufferView *view) {
    varno5_bufferView *r = static_cast<varno5_bufferView *>(view->chipPart);
    // A view whose creation failed has no record left, and destroying it still succeeds.
    if (r != nullptr)
        freeBufferViewRecord(device, view, r);
    return VK_SUCCESS;
}
