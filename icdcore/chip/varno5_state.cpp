/* Static hardware state helpers. */
#include "gpu_hw.h"
#include "varno5_state.h"

#include <algorithm>
#include <cstring>

#include "kal_math.h"
#include "varno5_vkformat.h"
#include "vk_device.h"
#include "vk_format.h"
#include "vk_physical_device.h"

namespace {

// Register words carry raw IEEE bits, so the float is copied through memcpy, which avoids the
// undefined behaviour of a pointer cast. 1.0f gives 0x3F800000.
uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Accepts a null device by handing a null row to varno5_feature, so the helpers here can ask about
// a feature without checking the device first.
bool feature(const __vkDevice *device, enum hw_feature f) {
    return varno5_feature(device != nullptr ? device->row3d : nullptr, f) != 0;
}

/* Resident forms of the depth-stencil formats. */
constexpr uint32_t kD16 = VK_FORMAT_D16_UNORM;
constexpr uint32_t kD32 = VK_FORMAT_D32_SFLOAT;
constexpr uint32_t kS8 = VK_FORMAT_S8_UINT;

/* Guard-band divisor: the float 0x4B7FDFFE. */
constexpr float kGuardDivisor = 16769022.0f;

/* Render-target format table, searched in this order. */
struct PeRow {
    // Plain integer key, compared with the caller's format number as it stands. The bare numbers
    // 185 to 195 in the table lie above 184, the last format of core Vulkan 1.0, so they are no
    // core VkFormat names.
    uint32_t format;
    HwPEDesc desc;
};
// varno5_helper_convertHwPEDesc takes the first row whose key matches, so a second row for the
// same format would have no effect. A format without a row is refused as unsupported. The
// descriptors are filled by position and depend on the member order of HwPEDesc.
const PeRow kPeRows[] = {
    {194u, {0x01, 0, 1, 0, 1}},
    {195u, {0x05, 0, 1, 0, 0}},
    {VARNO5_VKF(8, A1R5G5B5_UNORM_PACK16), {0x03, 0, 1, 0, 1}},
    {VARNO5_VKF(4, R5G6B5_UNORM_PACK16), {0x04, 0, 1, 0, 1}},
    {VARNO5_VKF(9, R8_UNORM), {0x23, 0, 1, 0, 0}},
    {VARNO5_VKF(13, R8_UINT), {0x17, 0, 0, 3, 0}},
    {VARNO5_VKF(14, R8_SINT), {0x17, 0, 0, 5, 0}},
    {VARNO5_VKF(15, R8_SRGB), {0x23, 1, 1, 0, 0}},
    {VARNO5_VKF(16, R8G8_UNORM), {0x1F, 0, 1, 0, 0}},
    {VARNO5_VKF(20, R8G8_UINT), {0x18, 0, 0, 3, 0}},
    {VARNO5_VKF(21, R8G8_SINT), {0x18, 0, 0, 5, 0}},
    {VARNO5_VKF(22, R8G8_SRGB), {0x1F, 1, 1, 0, 0}},
    {VARNO5_VKF(37, R8G8B8A8_UNORM), {0x2B, 0, 1, 0, 0}},
    {VARNO5_VKF(41, R8G8B8A8_UINT), {0x19, 0, 0, 3, 0}},
    {VARNO5_VKF(42, R8G8B8A8_SINT), {0x19, 0, 0, 5, 0}},
    {VARNO5_VKF(43, R8G8B8A8_SRGB), {0x2B, 1, 1, 0, 0}},
    {VARNO5_VKF(44, B8G8R8A8_UNORM), {0x06, 0, 1, 0, 0}},
    {VARNO5_VKF(50, B8G8R8A8_SRGB), {0x06, 1, 1, 0, 0}},
    {VARNO5_VKF(51, A8B8G8R8_UNORM_PACK32), {0x2B, 0, 1, 0, 2}},
    {VARNO5_VKF(55, A8B8G8R8_UINT_PACK32), {0x19, 0, 0, 3, 2}},
    {VARNO5_VKF(56, A8B8G8R8_SINT_PACK32), {0x19, 0, 0, 5, 2}},
    {VARNO5_VKF(57, A8B8G8R8_SRGB_PACK32), {0x2B, 1, 1, 0, 2}},
    {VARNO5_VKF(58, A2R10G10B10_UNORM_PACK32), {0x16, 0, 1, 0, 2}},
    {VARNO5_VKF(64, A2B10G10R10_UNORM_PACK32), {0x16, 0, 1, 0, 2}},
    {VARNO5_VKF(68, A2B10G10R10_UINT_PACK32), {0x1E, 0, 0, 4, 2}},
    {VARNO5_VKF(69, A2B10G10R10_SINT_PACK32), {0x1E, 0, 0, 6, 2}},
    {VARNO5_VKF(70, R16_UNORM), {0x1A, 0, 0, 4, 1}},
    {VARNO5_VKF(74, R16_UINT), {0x1A, 0, 0, 4, 1}},
    {VARNO5_VKF(75, R16_SINT), {0x1A, 0, 0, 6, 1}},
    {VARNO5_VKF(76, R16_SFLOAT), {0x11, 0, 0, 0, 1}},
    {VARNO5_VKF(77, R16G16_UNORM), {0x1B, 0, 0, 4, 1}},
    {VARNO5_VKF(78, R16G16_SNORM), {0x1B, 0, 0, 6, 1}},
    {VARNO5_VKF(81, R16G16_UINT), {0x1B, 0, 0, 4, 1}},
    {VARNO5_VKF(82, R16G16_SINT), {0x1B, 0, 0, 6, 1}},
    {VARNO5_VKF(83, R16G16_SFLOAT), {0x12, 0, 0, 0, 1}},
    {VARNO5_VKF(91, R16G16B16A16_UNORM), {0x1C, 0, 0, 4, 1}},
    {VARNO5_VKF(95, R16G16B16A16_UINT), {0x1C, 0, 0, 4, 1}},
    {VARNO5_VKF(96, R16G16B16A16_SINT), {0x1C, 0, 0, 6, 1}},
    {VARNO5_VKF(97, R16G16B16A16_SFLOAT), {0x13, 0, 0, 0, 1}},
    {VARNO5_VKF(98, R32_UINT), {0x14, 0, 0, 2, 2}},
    {VARNO5_VKF(99, R32_SINT), {0x14, 0, 0, 2, 2}},
    {VARNO5_VKF(100, R32_SFLOAT), {0x14, 0, 0, 2, 2}},
    {VARNO5_VKF(101, R32G32_UINT), {0x15, 0, 0, 2, 2}},
    {VARNO5_VKF(102, R32G32_SINT), {0x15, 0, 0, 2, 2}},
    {VARNO5_VKF(103, R32G32_SFLOAT), {0x15, 0, 0, 2, 2}},
    {193u, {0x14, 0, 0, 2, 2}},
    {192u, {0x14, 0, 0, 2, 2}},
    {191u, {0x14, 0, 0, 2, 2}},
    {VARNO5_VKF(122, B10G11R11_UFLOAT_PACK32), {0x1D, 0, 0, 0, 2}},
    {187u, {0x15, 0, 0, 2, 2}},
    {186u, {0x15, 0, 0, 2, 2}},
    {185u, {0x15, 0, 0, 2, 2}},
    {190u, {0x1B, 0, 0, 4, 1}},
    {189u, {0x1B, 0, 0, 6, 1}},
    {188u, {0x12, 0, 0, 0, 1}},
};

/* Stencil-op word of faces F (low half) and G (high half). */
uint32_t stencilOps(const VkStencilOpState &f, const VkStencilOpState &g) {
    // Packs one face into 16 bits: compare at bit 0, pass at 4, fail at 8, depth fail at 12.
    // Vulkan's core compare and stencil ops run from 0 to 7, so three bits hold them. ALWAYS (7)
    // with pass REPLACE (2) and KEEP elsewhere gives 0x0027.
    auto half = [](const VkStencilOpState &s) {
        return (static_cast<uint32_t>(s.compareOp) & 7u) |
               (static_cast<uint32_t>(s.passOp) & 7u) << 4 |
               (static_cast<uint32_t>(s.failOp) & 7u) << 8 |
               (static_cast<uint32_t>(s.depthFailOp) & 7u) << 12;
    };
    return half(f) | half(g) << 16;
}

// True when the face can change the stencil buffer. The compare op is left out because a
// comparison alone writes nothing; the depth-stencil helper uses this to decide whether tests must
// run late.
bool anyOp(const VkStencilOpState &s) {
    return s.failOp != VK_STENCIL_OP_KEEP || s.passOp != VK_STENCIL_OP_KEEP ||
           s.depthFailOp != VK_STENCIL_OP_KEEP;
}

// A NaN fails both comparisons and is returned unchanged.
float clampTo(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

} // namespace

// A storage word of 0 in the format table means the format is resident as itself, so a defined
// format never yields 0. varno5_helper_set_depthBias calls this with a null device, so the table
// lookup has to accept a null physical device.
uint32_t varno5_residentFormat(const __vkDevice *device, VkFormat format) {
    const uint32_t storage =
        __vki_PhysicalDeviceFormatInfo(device != nullptr ? device->physicalDevice : nullptr, format)
            ->words[__VK_FI_STORAGE];
    return storage != 0 ? storage : static_cast<uint32_t>(format);
}

// Render indices are compact: a location's index is the number of used slots before the one that
// holds it. With outputs {-1, 2, 0, -1, ...}, location 2 gives 0, location 0 gives 1 and location
// 1 gives -1, which callers must treat as not written by the program.
int32_t varno5_convertLocationToRenderIndex(const int32_t outputs[VARNO5_OUTPUT_SLOTS],
                                            uint32_t location) {
    int32_t used = 0;
    for (uint32_t i = 0; i < VARNO5_OUTPUT_SLOTS; ++i) {
        // Unused slots are skipped before the comparison; otherwise location 0xFFFFFFFF would
        // match -1 after the cast.
        if (outputs[i] == -1)
            continue;
        if (static_cast<uint32_t>(outputs[i]) == location)
            return used;
        ++used;
    }
    return -1;
}

// Turns the viewport into a scale and an offset: half the extent, and the centre. With x 0 and
// width 1920 both X values are 960. A negative height simply gives a negative Y scale, which flips
// the image.
VkResult varno5_helper_set_viewport(__vkDevice *, varno5_words *w, const VkViewport *vp) {
    const float h = 0.5f;
    varno5_load(w, HW_PA_VIEWPORT_SCALE_X, bitsOf(vp->width * h));
    varno5_load(w, HW_PA_VIEWPORT_SCALE_Y, bitsOf(vp->height * h));
    varno5_load(w, HW_PA_VIEWPORT_SCALE_Z, bitsOf(vp->maxDepth - vp->minDepth));
    varno5_load(w, HW_PA_VIEWPORT_OFFSET_X, bitsOf(vp->x + vp->width * h));
    varno5_load(w, HW_PA_VIEWPORT_OFFSET_Y, bitsOf(vp->y + vp->height * h));
    varno5_load(w, HW_PA_VIEWPORT_OFFSET_Z, bitsOf(vp->minDepth));
    // Vulkan allows minDepth above maxDepth, so the limits are sorted while scale and offset keep
    // the direction. For minDepth 1 and maxDepth 0 the Z scale is -1 and the offset 1, yet near is
    // 0 and far is 1.
    varno5_load(w, HW_PE_DEPTH_NEAR, bitsOf(std::min(vp->minDepth, vp->maxDepth)));
    varno5_load(w, HW_PE_DEPTH_FAR, bitsOf(std::max(vp->minDepth, vp->maxDepth)));
    // The larger extent decides the guard value; 1920 by 1080 gives 1920 / 16769022, about
    // 0.000114. With a negative height the width wins.
    varno5_load(w, HW_PA_VIEWPORT_GUARD, bitsOf(std::max(vp->width, vp->height) / kGuardDivisor));
    return VK_SUCCESS;
}

// The format must already be in resident form, since it is compared with resident values. When
// bias is disabled, zeros are still loaded, so the bias of an earlier pipeline does not stay in
// the registers.
VkResult varno5_helper_set_depthBias(uint32_t residentDepthFormat, varno5_words *w, uint32_t enable,
                                     const float factors[3]) {
    float slope = 0.0f, constant = 0.0f;
    if (enable != 0) {
        // A constant factor of 1 becomes 2 / 65535, about 0.0000305, for D16 and 2 / 16777215 for
        // the 24-bit formats; D32 takes the factor unscaled. For other formats the constant stays
        // 0.
        const float c = factors[0];
        /* The constant is in units of the format's smallest depth step;
         * the hardware takes it in [0, 2] depth units. */
        if (residentDepthFormat == varno5_residentFormat(nullptr, VK_FORMAT_D24_UNORM_S8_UINT) ||
            residentDepthFormat == varno5_residentFormat(nullptr, VK_FORMAT_X8_D24_UNORM_PACK32))
            constant = 2.0f * c / 16777215.0f;
        else if (residentDepthFormat == kD16)
            constant = 2.0f * c / 65535.0f;
        else if (residentDepthFormat == kD32)
            constant = c;
        // The slope factor does not depend on the depth format, so it is passed through even where
        // no constant was chosen above.
        slope = factors[2];
    }
    varno5_load(w, HW_PA_DEPTH_SLOPE, bitsOf(slope));
    varno5_load(w, HW_PA_DEPTH_BIAS, bitsOf(constant));
    return VK_SUCCESS;
}

VkResult varno5_helper_set_linewidth(varno5_words *w, float lineWidth) {
    // The second register takes the width minus the first half, so the two loads add up to the
    // requested width: 3.0 is loaded as 1.5 and 1.5.
    const float half = lineWidth * 0.5f;
    varno5_load(w, HW_PA_LINE_HALF, bitsOf(half));
    varno5_load(w, HW_PA_LINE_REST, bitsOf(lineWidth - half));
    return VK_SUCCESS;
}

VkResult varno5_helper_set_psOutputMode(varno5_words *w, uint32_t modeWord, uint32_t programWord) {
    /* The output class word's normalized flags of render targets 4 to 7 sit
     * at the same bits of the output word. */
    constexpr uint32_t kNormalizedHigh =
        HW_SH_PS_OUTPUT_NORMALIZED_4__MASK | HW_SH_PS_OUTPUT_NORMALIZED_5__MASK |
        HW_SH_PS_OUTPUT_NORMALIZED_6__MASK | HW_SH_PS_OUTPUT_NORMALIZED_7__MASK;
    // Only the four flags come from the mode word; its other bits are masked off so that they
    // cannot disturb the program's output word.
    varno5_load(w, HW_SH_PS_OUTPUT, programWord | (modeWord & kNormalizedHigh));
    return VK_SUCCESS;
}

// Reloads all three stencil value registers, so the caller must supply both faces in full even
// when one value changed. The mode shares a word with the first unit's masks and reference, and
// has to be passed again on each call or it would be overwritten.
VkResult varno5_helper_set_stencilStates(uint32_t frontFace, varno5_words *w,
                                         const varno5_stencilValues *v, uint32_t mode) {
    /* F feeds the first stencil unit: the front face for clockwise
     * winding, else the back face. */
    const bool cw = frontFace == VK_FRONT_FACE_CLOCKWISE;
    // F and G are swapped together for masks and references. The choice must agree with the one
    // made for the stencil ops in varno5_helper_set_depthStencilStates, or a face would be tested
    // with the other face's values.
    const uint32_t fCompare = cw ? v->frontCompareMask : v->backCompareMask;
    const uint32_t fRef = cw ? v->frontReference : v->backReference;
    const uint32_t fWrite = cw ? v->frontWriteMask : v->backWriteMask;
    const uint32_t gCompare = cw ? v->backCompareMask : v->frontCompareMask;
    const uint32_t gRef = cw ? v->backReference : v->frontReference;
    const uint32_t gWrite = cw ? v->backWriteMask : v->frontWriteMask;
    varno5_load(w, HW_PE_STENCIL_CONFIG,
                hw_pe_stencil_config_cw_compare_mask(fCompare) |
                    hw_pe_stencil_config_cw_reference(fRef) |
                    hw_pe_stencil_config_cw_write_mask(fWrite) | hw_pe_stencil_config_mode(mode));
    varno5_load(w, HW_PE_STENCIL_BACK_REF,
                hw_pe_stencil_back_ref_ccw_reference(gRef) |
                    hw_pe_stencil_back_ref_bits_31_8(HW_PE_STENCIL_BACK_REF_BITS_31_8_LOADED));
    varno5_load(w, HW_PE_STENCIL_BACK_MASKS,
                hw_pe_stencil_back_masks_ccw_compare_mask(gCompare) |
                    hw_pe_stencil_back_masks_ccw_write_mask(gWrite));
    return VK_SUCCESS;
}

// Derives the depth and stencil registers from the pipeline's formats, program facts and record,
// then stores the results in pl. The inputs in pl (master, depthFormat, depthStage,
// outputAnalysis, multisampling, coverage flags, dynamicMask and renderTargetControl) must be set
// before the call. The work runs in three steps: decide early or late testing, build the
// early-depth word z, then build the depth word d.
VkResult varno5_helper_set_depthStencilStates(__vkDevice *device, varno5_words *w,
                                              varno5_pipelineState *pl,
                                              const varno5_depthStencilRecord *record) {
    // Used when the pipeline has no master, so that the code below can read p without null checks.
    // The values are positional and must follow the member order of varno5_programStates.
    static const varno5_programStates kNoProgram = {
        0, 0,         0,  0, 0,
        0, -1,        -1, 0, 0,
        0, {0, 0, 0}, 0,  0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};
    const varno5_programStates &p = pl->master != nullptr ? *pl->master : kNoProgram;
    // A local copy, because the two enables below are overridden and the caller's record is const.
    varno5_depthStencilRecord ds = *record;
    /* Vulkan writes no depth without the depth test; the write enable
     * alone would have the pixel engine write every fragment's depth (its
     * comparison is ALWAYS then). */
    if (ds.depthTestEnable == 0)
        ds.depthWriteEnable = 0;

    // 0 stands for no depth format; a defined format never resolves to 0, so r alone tells whether
    // there is a depth target.
    const uint32_t r = pl->depthFormat != VK_FORMAT_UNDEFINED
                           ? varno5_residentFormat(device, pl->depthFormat)
                           : 0u;
    const bool hasDepth = r != 0;
    /* Formats without a stencil aspect never test stencil. */
    if (r == kD16 || r == varno5_residentFormat(device, VK_FORMAT_X8_D24_UNORM_PACK32) || r == kD32)
        ds.stencilTestEnable = 0;

    // Without output analysis the stage is taken as 1, the cautious value: it rules out the
    // shortcut a below, which needs w0 to be 0.
    const uint32_t w0 = pl->outputAnalysis != 0 ? pl->depthStage : 1u;
    const bool active = hasDepth && ds.present != 0;
    // Bits 10 to 13 of the program's output mask. A nonzero value blocks the shortcut a below,
    // while the late decision looks at the lower two bits only.
    const uint32_t depthOut = static_cast<uint32_t>(p.out >> 10) & 0xFu;

    uint32_t early = 0, compare = VK_COMPARE_OP_ALWAYS, zeroOrStencil = 0, mode = 0;
    bool writes = false;
    if (active) {
        const bool stencil = ds.stencilTestEnable != 0;
        // Three things force late testing: a NOT_EQUAL compare, a stencil op that can modify the
        // buffer, or a program without the early flag that sets one of the low depthOut bits or
        // kills fragments. The early flag lifts only the third. For example, kill 1 with early 0
        // gives late testing even for a plain LESS compare.
        const bool late = ds.depthCompareOp == VK_COMPARE_OP_NOT_EQUAL ||
                          (stencil && (anyOp(ds.front) || anyOp(ds.back))) ||
                          (p.early == 0 && ((depthOut & 3u) != 0 || p.kill != 0));
        early = late ? 0u : 1u;
        zeroOrStencil = (stencil || ds.depthTestEnable != 0) ? 1u : 0u;
        mode = (stencil && r != kD16 && r != kD32) ? 2u : 0u;
        // With only stencil enabled the unit still runs, so depth has to compare as ALWAYS in
        // order not to reject fragments.
        compare = ds.depthTestEnable != 0 ? ds.depthCompareOp : uint32_t{VK_COMPARE_OP_ALWAYS};
        // Broader than a depth write: late testing or an enabled stencil test counts too, even
        // when the depth write enable is 0.
        writes = late || ds.depthWriteEnable != 0 || stencil;
    }

    uint32_t z = 0, s = 0, flagA = 0, flagB = 0;
    // Without this feature z receives only the depth-buffer bits added further down, and both
    // flags stay 0.
    if (!feature(device, HW_FEATURE_OCCLUSION_PARTIALS)) {
        s = writes ? 1u : w0;
    } else {
        const bool x = p.byteB != 0 || p.indexA != -1;
        const bool coverage = pl->sampleMaskGiven != 0 || pl->alphaToCoverage != 0;
        const bool killFree = early != 0 ? depthOut == 0 : (depthOut == 0 && p.kill == 0);
        // a is the case proved from the program and state, b the case the program itself demands
        // through its early flag. Either makes c true and clears the late bit. An opaque draw with
        // depth writes, w0 0, no kill, no depth output and no coverage change has a, c and u true,
        // ending with s 0.
        const bool a = killFree && !coverage && writes && w0 == 0;
        const bool b = writes && p.early != 0;
        const bool c = a || b;
        bool u = !writes || c;
        bool wide = false;
        z = hw_pa_early_depth_late(c ? 0u : 1u);
        // Assigns rather than ORs, so the late bit set just above is dropped when there is no
        // depth target. Later steps add their bits to this value.
        if (!hasDepth)
            z = hw_pa_early_depth_no_depth(1);
        /* The two sub-cases shared by both branches when depth is resolved
         * late: single-sampled keeps the plain path, multisampled needs the
         * per-sample one. */
        auto lateCase = [&]() {
            // Clearing u also affects the code after the branches: depthOnly and the program-stage
            // bit are derived from it, so this must run before them.
            u = false;
            if (pl->multisampled == 0) {
                flagA = 0;
                wide = true;
            } else {
                z |= hw_pa_early_depth_per_sample(1);
                flagA = 1;
                wide = false;
            }
        };
        // Reached without b when nothing is written or when a holds; the outcome then follows w0.
        // A nonzero w0 falls back to the late case although u was true on entry.
        if (!b && u) {
            s = w0;
            if (w0 == 0) {
                flagA = 0;
                wide = true;
            } else {
                lateCase();
            }
        } else {
            // Here either b holds, which makes c and u true and s 0, or u is false and s is 1. A
            // killing program without the early flag takes the second way: s 1, then the late
            // case.
            s = u ? 0u : 1u;
            if (c) {
                flagA = 0;
                wide = true;
            } else {
                lateCase();
            }
        }
        // Computed only now because lateCase may have cleared u.
        const bool depthOnly = u && p.byteA == 0;
        const bool f220 = feature(device, HW_FEATURE_PS_OUTPUT_EXTRA);
        const uint32_t programDepth = hw_pa_early_depth_program_depth(x ? 1u : 0u);
        // The order of these tests matters: a depthMode of -1 without the feature is caught here,
        // so the later -1 branches can rely on the feature being present.
        if (p.depthMode == 0 || (p.depthMode == -1 && !f220)) {
            z |= hw_pa_early_depth_program_stage(depthOnly ? 0u : 1u) | programDepth;
            // Overrides what the branches above chose, so flagA is 1 here even for a
            // single-sampled pipeline.
            flagA = 1;
        } else if (p.depthMode == -1 && p.byteA != 0) {
            z |= hw_pa_early_depth_program_stage(1) | programDepth;
            flagA = 1;
        } else if (p.depthMode == -1) {
            z |= hw_pa_early_depth_program_stage(u ? 0u : 1u) | programDepth;
            // The stage takes over the depth mode only if the late case was not entered; flagB
            // then replaces flagA. Otherwise flagA is set and flagB stays 0.
            if (u && wide) {
                z |= hw_pa_early_depth_depth_mode(HW_PA_EARLY_DEPTH_DEPTH_MODE_STAGE);
                flagA = 0;
                flagB = 1;
            } else {
                flagA = 1;
            }
        } else if (p.depthMode == 1) {
            // flagA is left as chosen above, so both flags are 1 for a multisampled pipeline that
            // went through the late case.
            z |= hw_pa_early_depth_depth_mode(HW_PA_EARLY_DEPTH_DEPTH_MODE_STAGE) | programDepth;
            flagB = 1;
        } else {
            z |= hw_pa_early_depth_depth_mode(HW_PA_EARLY_DEPTH_DEPTH_MODE_OTHER) |
                 hw_pa_early_depth_program_stage(depthOnly ? 0u : 1u);
            flagB = 1;
        }
    }

    /* The depth word as a pipeline leaves it; binding the depth target
     * (render-target setup) narrows it. Without a depth target the unit is
     * off and its format and writes stay set. */
    uint32_t d = HW_PE_DEPTH_CONFIG_UNNAMED_BITS | hw_pe_depth_config_target_unbound(1) |
                 hw_pe_depth_config_super_tiled(1) |
                 hw_pe_depth_config_no_output(s != 0 ? 0u : 1u) |
                 hw_pe_depth_config_fixed_point(1) |
                 hw_pe_depth_config_depth_stage(pl->depthStage) | hw_pe_depth_config_early(early) |
                 hw_pe_depth_config_compare(compare) | hw_pe_depth_config_test(zeroOrStencil);

    if (!active) {
        // mode is still 0 here, since only an active depth unit sets it, so this load clears the
        // stencil configuration of an earlier pipeline.
        varno5_load(w, HW_PE_STENCIL_CONFIG, mode);
        d |= hw_pe_depth_config_unit_off(1) | hw_pe_depth_config_write(1) |
             HW_PE_DEPTH_CONFIG_FORMAT__MASK;
    } else {
        /* Without the float-depth feature, D32_SFLOAT runs as packed 24-bit. */
        const uint32_t fmt = (r == kD32 && !feature(device, HW_FEATURE_D32_FLOAT_DEPTH)) ? 0u : r;
        // The defaults describe a packed 24-bit target; the branches below change only what
        // differs.
        uint32_t depthFormat = HW_PE_MASKED_CONFIG_DEPTH_FORMAT_DEPTH;
        uint32_t format = HW_PE_DEPTH_CONFIG_FORMAT_D24S8;
        uint32_t write = ds.depthWriteEnable != 0 ? 1u : 0u;
        /* Every format that holds depth marks it in the early-depth word. */
        const uint32_t depthBuffer =
            hw_pa_early_depth_early(early) |
            hw_pa_early_depth_depth_buffer(HW_PA_EARLY_DEPTH_DEPTH_BUFFER_DEPTH);
        float scale;
        // A D32 format without the float feature arrives as 0, matches none of the named formats
        // and ends in the last branch: D24S8 with the scale 16777215, which is 2^24 - 1. D16
        // likewise uses 2^16 - 1.
        if (fmt == kD16) {
            format = HW_PE_DEPTH_CONFIG_FORMAT_D16;
            z |= depthBuffer;
            scale = 65535.0f;
        } else if (fmt == kD32) {
            format = HW_PE_DEPTH_CONFIG_FORMAT_D32F;
            // d was built with the fixed-point bit set, so the float format has to take it out
            // again.
            d &= ~HW_PE_DEPTH_CONFIG_FIXED_POINT__MASK;
            z |= depthBuffer;
            scale = 1.0f;
        } else if (fmt == kS8) {
            // A stencil-only target has no depth to write. It also leaves the depth-buffer bits,
            // including the early bit among them, out of z.
            write = 0;
            depthFormat = HW_PE_MASKED_CONFIG_DEPTH_FORMAT_STENCIL_ONLY;
            scale = 0.0f;
        } else {
            z |= depthBuffer;
            scale = 16777215.0f;
        }
        d |= hw_pe_depth_config_write(write) | hw_pe_depth_config_format(format);
        const uint32_t formatWord = varno5_maskedWord(
            HW_PE_MASKED_CONFIG_DEPTH_FORMAT_KEEP__MASK, HW_PE_MASKED_CONFIG_DEPTH_FORMAT__MASK,
            hw_pe_masked_config_depth_format(depthFormat));
        varno5_load(w, HW_PE_DEPTH_SCALE, bitsOf(scale));
        varno5_load(w, HW_PE_MASKED_CONFIG, formatWord);
        const bool cw = ds.frontFace == VK_FRONT_FACE_CLOCKWISE;
        // Same winding rule as in varno5_helper_set_stencilStates; change both together.
        const VkStencilOpState &f = cw ? ds.front : ds.back;
        const VkStencilOpState &g = cw ? ds.back : ds.front;
        varno5_load(w, HW_PE_STENCIL_OPS,
                    ds.stencilTestEnable != 0 ? stencilOps(f, g) : HW_PE_STENCIL_OPS_OFF);
        const uint32_t dynamicStencil = VARNO5_DYNAMIC_STENCIL_COMPARE_MASK |
                                        VARNO5_DYNAMIC_STENCIL_WRITE_MASK |
                                        VARNO5_DYNAMIC_STENCIL_REFERENCE;
        // One dynamic value is enough to leave out all three registers, because compare mask,
        // reference and write mask share a word and cannot be loaded separately. The mode is kept
        // in pl->stencilMode for a later load.
        if ((pl->dynamicMask & dynamicStencil) == 0) {
            // Filled by position: front before back, in the order compare mask, reference, write
            // mask.
            const varno5_stencilValues values = {ds.front.compareMask, ds.back.compareMask,
                                                 ds.front.reference,   ds.back.reference,
                                                 ds.front.writeMask,   ds.back.writeMask};
            varno5_helper_set_stencilStates(ds.frontFace, w, &values, mode);
        }
    }

    // Loaded last because the format branches above still change both d and z.
    varno5_load(w, HW_PE_DEPTH_CONFIG, d);
    varno5_load(w, HW_PA_EARLY_DEPTH, z);
    varno5_load(w, HW_PE_RT_CONTROL, pl->renderTargetControl);
    // Keeps the derived values with the pipeline so that later steps, such as binding the depth
    // target, can start from these words instead of deriving them again.
    pl->depthWord = d;
    pl->earlyDepthWord = z;
    pl->stencilMode = mode;
    pl->earlyDepth = early;
    pl->depthFunction = compare;
    pl->depthOutput = s;
    pl->flagA = flagA;
    pl->flagB = flagB;
    return VK_SUCCESS;
}

// Converts the constants once per colour target, since clamping depends on the target's format,
// and loads them for each render index the target covers. Targets beyond VARNO5_MAX_COLOR_TARGETS
// are ignored.
VkResult varno5_helper_set_blendConstants(__vkDevice *, varno5_words *w,
                                          const varno5_pipelineState *pl,
                                          const float constants[4]) {
    const uint32_t count = std::min(pl->colorTargetCount, VARNO5_MAX_COLOR_TARGETS);
    /* Without the program's output slots, a target's render indices follow
     * the parts of the targets before it, as the render targets are bound. */
    uint32_t order = 0;
    for (uint32_t a = 0; a < count; ++a) {
        const varno5_colorTarget &t = pl->colorTargets[a];
        if (t.format == VK_FORMAT_UNDEFINED)
            continue;
        // A target takes at least one index, and an undefined one takes none. Location counts 1, 2
        // and 1 give first values 0, 1 and 3.
        const uint32_t first = order;
        order += std::max(1u, t.locationCount);
        float c[4];
        for (int i = 0; i < 4; ++i) {
            c[i] = constants[i];
            /* Normalised 8-bit targets store the constant in their own range. */
            if (t.format == VK_FORMAT_R8G8B8A8_UNORM || t.format == VK_FORMAT_B8G8R8A8_UNORM)
                c[i] = clampTo(c[i], 0.0f, 1.0f);
            else if (t.format == VK_FORMAT_R8G8B8A8_SNORM || t.format == VK_FORMAT_B8G8R8A8_SNORM)
                c[i] = clampTo(c[i], -1.0f, 1.0f);
        }
        // Two half floats per word, the first component in the low 16 bits: red 1.0 (0x3C00) and
        // green 0.5 (0x3800) give 0x38003C00.
        const uint32_t rg = qxoMATH_FloatToFloat16(c[0]) | uint32_t{qxoMATH_FloatToFloat16(c[1])}
                                                               << 16;
        const uint32_t ba = qxoMATH_FloatToFloat16(c[2]) | uint32_t{qxoMATH_FloatToFloat16(c[3])}
                                                               << 16;
        // Bounds the reads of t.locations; the index count above still advances by the full
        // locationCount.
        const uint32_t locations = std::min(t.locationCount, VARNO5_MAX_TARGET_LOCATIONS);
        for (uint32_t l = 0; l < locations; ++l) {
            const int32_t k = pl->current != nullptr
                                  ? varno5_convertLocationToRenderIndex(
                                        pl->current->outputLocations, t.locations[l])
                                  : static_cast<int32_t>(first + l);
            // The program does not write this location, so there is no render target to load
            // constants for.
            if (k < 0)
                continue;
            // Index 0 has its own register pair. The others are addressed as base plus k, so index
            // 1 uses the MRT base plus 1, not the base itself.
            if (k == 0) {
                varno5_load(w, HW_PE_BLEND_RG, rg);
                varno5_load(w, HW_PE_BLEND_BA, ba);
            } else {
                varno5_load(w, HW_PE_BLEND_RG_MRT + static_cast<uint32_t>(k), rg);
                varno5_load(w, HW_PE_BLEND_BA_MRT + static_cast<uint32_t>(k), ba);
            }
        }
    }
    return VK_SUCCESS;
}

// Vulkan names faces front and back while the register wants a winding, so cull mode and front
// face are combined. Culling back faces with a counter-clockwise front culls clockwise ones. NONE
// and FRONT_AND_BACK both leave the faces field 0; the latter is handled through HW_FE_CULL_ALL.
VkResult varno5_helper_set_cullMode(__vkDevice *device, varno5_words *w,
                                    const varno5_pipelineState *pl, uint32_t cullMode,
                                    uint32_t frontFace, uint32_t rasterizerDiscard) {
    const varno5_programStates *p = pl->master;
    // Needs a master with a valid indexB and both low cullBits clear; without a master the bit
    // stays 0.
    const bool programCull = p != nullptr && p->indexB != -1 && (p->cullBits & 3u) == 0;
    const bool cw = frontFace == VK_FRONT_FACE_CLOCKWISE;
    /* The faces culled, by their winding in framebuffer space. */
    uint32_t faces = 0;
    if (cullMode == VK_CULL_MODE_FRONT_BIT)
        faces = cw ? HW_PA_CULL_FACES_CLOCKWISE : HW_PA_CULL_FACES_COUNTER_CLOCKWISE;
    else if (cullMode == VK_CULL_MODE_BACK_BIT)
        faces = cw ? HW_PA_CULL_FACES_COUNTER_CLOCKWISE : HW_PA_CULL_FACES_CLOCKWISE;
    // A missing master counts as a clear flag, so the clear bit is set in the word below.
    const bool cullFlag = p != nullptr && p->cullFlag != 0;
    varno5_load(w, HW_PA_CULL,
                HW_PA_CULL_UNNAMED_BITS | HW_PA_CULL_POINT_CONFIG__MASK |
                    hw_pa_cull_program_faces(programCull ? 1u : 0u) | hw_pa_cull_faces(faces) |
                    hw_pa_cull_program_cull_flag_clear(cullFlag ? 0u : 1u));
    // The 0 is loaded as well, so that a pipeline which draws normally undoes the discard of an
    // earlier one.
    if (feature(device, HW_FEATURE_L2_FLUSH))
        varno5_load(w, HW_FE_CULL_ALL,
                    (cullMode == VK_CULL_MODE_FRONT_AND_BACK || rasterizerDiscard != 0) ? 1u : 0u);
    return VK_SUCCESS;
}

// Without a current program nothing is loaded and the registers keep their contents; this still
// counts as success.
VkResult varno5_helper_set_moduleOutput(__vkDevice *, varno5_words *w,
                                        const varno5_pipelineState *pl,
                                        VkPrimitiveTopology topology) {
    if (pl->current == nullptr)
        return VK_SUCCESS;
    const varno5_programStates &p = *pl->current;
    const uint64_t v = p.out;
    const uint32_t m = p.outMax;
    const uint32_t f = (p.outKind >> 2) & 3u;
    const bool wa = pl->depthStage != 0;
    const bool points = topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    uint32_t maxWord;
    // When bit 8 or 9 of the output mask is set, the count register gets 0 and only the maximum
    // carries information.
    if ((v & 0x300u) != 0) {
        varno5_load(w, HW_VS_MODULE_OUTPUT, 0);
        maxWord = wa ? 1u : m;
    } else {
        uint32_t n = p.outCount;
        // With depthStage 0, one output is dropped for non-point topologies when bits 4-5 and 6-7
        // each have one set and bits 44-45 are clear. An outCount of 3 with out 0x50 on a triangle
        // list gives 2; with outMax 4 the maximum then also becomes 2.
        if (f == 0) {
            if (wa)
                n = ((v & 0x30u) != 0 && points) ? 2u : 1u;
            else if ((v & 0x30u) != 0 && !points && (v & 0xC0u) != 0 &&
                     (v & 0x300000000000ull) == 0)
                n = p.outCount - 1u;
        }
        if (n < 2 || n > 0x7FFFFFFFu) /* below 2, including the wrap of 0 - 1 */
            n = 1;
        // Each field keeps six bits, one field per byte. A count of 2 with sizes 4, 4 and 0 gives
        // 0x00040402.
        varno5_load(w, HW_VS_MODULE_OUTPUT,
                    (n & 0x3Fu) | (p.outSize[0] & 0x3Fu) << 8 | (p.outSize[1] & 0x3Fu) << 16 |
                        (p.outSize[2] & 0x3Fu) << 24);
        maxWord = wa ? 1u : (f == 0 ? std::min(n, m) : m);
    }
    varno5_load(w, HW_PA_MODULE_OUTPUT_MAX, maxWord);
    return VK_SUCCESS;
}

// Looks the format up in kPeRows, then adapts the row to the chip and to raw integer access. On an
// unknown format it returns before writing, so *out keeps its old contents.
VkResult varno5_helper_convertHwPEDesc(__vkDevice *device, uint32_t format, uint32_t rawInteger,
                                       HwPEDesc *out) {
    const PeRow *row = nullptr;
    for (const PeRow &r : kPeRows) {
        if (r.format == format) {
            row = &r;
            break;
        }
    }
    if (row == nullptr)
        return VK_ERROR_FORMAT_NOT_SUPPORTED;
    // Works on a copy, since the table is shared by all callers.
    HwPEDesc d = row->desc;
    if (!feature(device, HW_FEATURE_TARGET_FORMAT_2B) && d.format == 0x2B)
        d.format = 0x06;
    // Raw integer access swaps the float formats for the integer format of the same width, so the
    // bits pass without float conversion: R16_SFLOAT goes from 0x11 to 0x1A with integerClass 1.
    // Formats not listed keep their table row.
    if (rawInteger != 0) {
        switch (format) {
        case VK_FORMAT_R16_SINT:
        case VK_FORMAT_R16_SFLOAT:
            d.format = 0x1A;
            d.integerClass = 1;
            break;
        case VK_FORMAT_R16G16_SINT:
        case VK_FORMAT_R16G16_SFLOAT:
            d.format = 0x1B;
            d.integerClass = 1;
            break;
        case VK_FORMAT_R16G16B16A16_SINT:
        case VK_FORMAT_R16G16B16A16_SFLOAT:
            d.format = 0x1C;
            d.integerClass = 1;
            break;
        case VK_FORMAT_R32_SFLOAT:
            d.format = 0x14;
            d.integerClass = 2;
            break;
        default:
            break;
        }
    }
    *out = d;
    return VK_SUCCESS;
}
