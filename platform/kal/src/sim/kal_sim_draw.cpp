/* The simulated GPU's draws: the register state at a draw command (program,
 * vertex streams and fetches, index buffer, primitive, viewport, scissor and
 * render target 0) becomes one draw on the shader core, whose texels are
 * written back into the target in its own layout. What the executor cannot
 * run is refused and counted with its reason, never passed over. */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "gpu_hw.h"
#include "kal_gpu_internal.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "kal_sim_shader_draw.h"
#include "kal_sim_surface.h"

#include <vulkan/vulkan.h>

namespace {

std::atomic<size_t> g_draws{0};
std::atomic<size_t> g_refused{0};
std::mutex g_reasonMutex;
std::string g_lastReason;
std::set<std::string> g_logged;

/* Render target 0's configuration word: fields and the enable bits that let
 * a load change them (a field changes where its enable bit is 0). */
struct MaskedField {
    uint32_t field, enable;
};
constexpr MaskedField kColorConfigFields[] = {
    {0x3F000000u, 0x00000080u}, /* format */
    {0x00000040u, 0x00000080u}, /* colour output present */
    {0x00000F00u, 0x00001000u}, /* component write mask */
    {0x00006000u, 0x00008000u}, /* wide-tile mode */
    {0x00010000u, 0x00020000u}, /* destination read off */
    {0x00100000u, 0x00200000u}, /* super-tiled */
};
/* The pixel engine's masked configuration word, alike. */
constexpr MaskedField kMaskedConfigFields[] = {
    {0x40000000u, 0x80000000u}, /* sRGB render target */
    {0x00000300u, 0x00000080u}, /* render-target layout */
    {0x00000800u, 0x00001000u},
    {0x00002000u, 0x00008000u}, /* 8-bit components kept in their own order */
    {0x00020000u, 0x00010000u}, /* 8-bit components blue first */
};
constexpr uint32_t kMaskedSrgb = 0x40000000u;
constexpr uint32_t kMaskedLayoutMask = 0x00000300u;
constexpr uint32_t kMaskedLayoutLinear = 0x00000100u;
constexpr uint32_t kMaskedOwnOrder = 0x00002000u;
constexpr uint32_t kMaskedBlueFirst = 0x00020000u;
/* The rasteriser's cull word, alike: the faces it culls. */
constexpr MaskedField kCullFields[] = {
    {0x00000300u, 0x00000400u},
};
constexpr uint32_t kCullFacesMask = 0x300u;
constexpr uint32_t kCullClockwise = 0x100u;        /* clockwise in framebuffer space */
constexpr uint32_t kCullCounterClockwise = 0x200u; /* counter-clockwise */
/* Render target 0's blend word: enable, colour and alpha factors and
 * operations (hardware factor codes). */
constexpr uint32_t kBlendEnable = 0x1u;
constexpr uint32_t kBlendFactorMask = 0xFu;
constexpr uint32_t kBlendOpMask = 0x7u;
constexpr uint32_t kBlendSrcColorShift = 4;
constexpr uint32_t kBlendDstColorShift = 8;
constexpr uint32_t kBlendColorOpShift = 12;
constexpr uint32_t kBlendSrcAlphaShift = 20;
constexpr uint32_t kBlendDstAlphaShift = 24;
constexpr uint32_t kBlendAlphaOpShift = 28;
constexpr uint32_t kBlendOpLast = VK_BLEND_OP_MAX;
/* VkBlendFactor of each hardware factor code. */
constexpr uint32_t kBlendFactors[] = {
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_CONSTANT_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
    VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
};
constexpr uint32_t kColorFormatShift = 24;
constexpr uint32_t kColorFormatMask = 0x3Fu;
constexpr uint32_t kColorComponentsShift = 8;
constexpr uint32_t kColorComponentsMask = 0xFu;
constexpr uint32_t kColorSuperTiled = 0x00100000u;
/* Pixel-engine format codes of render targets. */
constexpr uint32_t kPeRgba8 = 0x2B;
constexpr uint32_t kPe8888 = 0x06; /* order by the masked configuration */
/* Render target 0's tile-status control (the resolve engine's source
 * tile-status word, which the pixel engine shares): in use. With or without
 * its compression bit the simulated memory holds plain samples in every
 * block the tile status does not mark, so the draw writes plain samples. */
constexpr uint32_t kColorTsInUse = 0x2u;
/* Depth configuration: the depth comparison (a VkCompareOp) and depth
 * writes; the stencil operations word of draws without a stencil test. */
constexpr uint32_t kDepthCompareShift = 8;
constexpr uint32_t kDepthCompareMask = 0x7u;
constexpr uint32_t kDepthWrite = 0x1000u;
constexpr uint32_t kDepthUnitOff = 0x2000u; /* no depth or stencil target in use */
constexpr uint32_t kStencilOff = 0x00070007u;
/* The output configuration's count of render targets (less one). */
constexpr uint32_t kOutputTargetsShift = 8;
constexpr uint32_t kOutputTargetsMask = 0x7u;
/* Index control: format code and restart. */
constexpr uint32_t kIndexFormatMask = 0xFFu;
constexpr uint32_t kIndexU16 = 1;
constexpr uint32_t kIndexU32 = 2;
constexpr uint32_t kIndexRestart = 0x100u;
/* Vertex fetch word fields. */
constexpr uint32_t kFetchTypeLow = 0xFu;
constexpr uint32_t kFetchTypeHighBit = 7;
constexpr uint32_t kFetchBindingShift = 8;
constexpr uint32_t kFetchComponentsShift = 12;
constexpr uint32_t kFetchModeShift = 14;
constexpr uint32_t kFetchOffsetShift = 16;
constexpr uint32_t kFetchBindingMask = 0xFu;
constexpr uint32_t kFetchComponentsMask = 0x3u;
constexpr uint32_t kFetchModeMask = 0x3u;
constexpr uint32_t kOlderFetchOffsetMask = 0xFFu;
constexpr uint32_t kOlderFetchSlots = 16;
constexpr uint32_t kFetchTypeFloat32 = 8;
constexpr uint32_t kFetchTypeHalf = 9;
constexpr uint32_t kFetchTypeUnorm8 = 1;
constexpr uint32_t kFetchModeNormalized = 2;
constexpr uint32_t kMapBits = 0x3Fu;
constexpr uint32_t kFetchSlots = 32;
constexpr uint32_t kStreams = 16;
/* Primitive codes of the draw commands: point list (1) to triangle fan (6),
 * each one above its Vulkan topology. */
constexpr uint32_t kFirstPrimitive = 1;
constexpr uint32_t kLastPrimitive = 6;
/* Step rates of the streams. */
constexpr uint32_t kStepVertex = 0;
constexpr uint32_t kStepInstance = 1;

/* One vertex fetch, decoded from the word of its generation. */
struct Fetch {
    uint32_t type, binding, components, mode, offset;
};

/* The fetch whose map entry names the location. The varno5 generation
 * keeps 32 fetch words and their map in their own registers; the older
 * generations 16 words (a 4-bit type, bit 7 ending a packed group, an
 * 8-bit offset and the group's running offset above it) and their map
 * lower down. Whichever generation's words the driver loaded are read. */
bool fetchOf(const uint32_t *value, const uint8_t *loaded, uint32_t location, Fetch *out) {
    for (uint32_t i = 0; i < kFetchSlots; ++i) {
        const uint32_t map = value[HW_VS_MAP + i / 4] >> (8 * (i % 4)) & kMapBits;
        if (loaded[HW_VS_FETCH + i] == 0 || map != location)
            continue;
        const uint32_t f = value[HW_VS_FETCH + i];
        out->type = (f & kFetchTypeLow) | (f >> kFetchTypeHighBit & 1u) << 4;
        out->binding = f >> kFetchBindingShift & kFetchBindingMask;
        out->components = f >> kFetchComponentsShift & kFetchComponentsMask;
        out->mode = f >> kFetchModeShift & kFetchModeMask;
        out->offset = f >> kFetchOffsetShift;
        return true;
    }
    for (uint32_t i = 0; i < kOlderFetchSlots; ++i) {
        const uint32_t map = value[HW_VS_MAP_OLD + i / 4] >> (8 * (i % 4)) & kMapBits;
        if (loaded[HW_VS_FETCH_OLD + i] == 0 || map != location)
            continue;
        const uint32_t f = value[HW_VS_FETCH_OLD + i];
        out->type = f & kFetchTypeLow;
        out->binding = f >> kFetchBindingShift & kFetchBindingMask;
        out->components = f >> kFetchComponentsShift & kFetchComponentsMask;
        out->mode = f >> kFetchModeShift & kFetchModeMask;
        out->offset = f >> kFetchOffsetShift & kOlderFetchOffsetMask;
        return true;
    }
    return false;
}

/* A stream stepped once every rate instances, spread out for the shader
 * core to step with every instance: instance first + i reads the element
 * first + i / rate of the stream at p (span bytes of each element). */
void divideInstances(const unsigned char *p, uint32_t rate, uint32_t first, uint32_t instances,
                     uint32_t span, kal_sim::DrawBinding *binding) {
    const uint32_t stride = std::max(binding->stride, span);
    binding->bytes.assign((static_cast<size_t>(first) + instances) * stride, 0);
    for (uint32_t i = 0; i < instances; ++i)
        std::memcpy(&binding->bytes[(static_cast<size_t>(first) + i) * stride],
                    p + (static_cast<size_t>(first) + i / rate) * binding->stride, span);
    binding->stride = stride;
}

/* The GPU address of a draw's first index: the plain draw command finds it
 * at the index buffer's address (the driver adds the first index there);
 * the direct and indirect commands carry the first index themselves. */
uint64_t indexStart(const kal_gpu_work &work, const uint32_t *value, uint32_t indexBytes) {
    const uint64_t address = value[HW_VS_INDEX_ADDRESS];
    if (work.kind == HW_CMD_DRAW)
        return address;
    return address + uint64_t{work.firstIndex} * indexBytes;
}

bool refuse(const std::string &reason) {
    ++g_refused;
    std::lock_guard<std::mutex> lock(g_reasonMutex);
    g_lastReason = reason;
    if (g_logged.insert(reason).second)
        std::fprintf(stderr, "kal: simulated GPU refused a draw: %s\n", reason.c_str());
    return false;
}

/* An IEEE half float's value. */
float halfToFloat(uint32_t h) {
    const uint32_t sign = h >> 15 & 1u, exponent = h >> 10 & 0x1Fu, mantissa = h & 0x3FFu;
    float v;
    if (exponent == 0)
        v = std::ldexp(static_cast<float>(mantissa), -24);
    else if (exponent == 0x1F)
        v = mantissa != 0 ? NAN : INFINITY;
    else
        v = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
    return sign != 0 ? -v : v;
}

float asFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

/* Fetch types of the 8- and 16-bit components, by signedness and data, and
 * the packed four-component types. */
constexpr uint32_t kFetchTypeSigned8 = 0;
constexpr uint32_t kFetchTypeSigned16 = 2;
constexpr uint32_t kFetchTypeUnsigned16 = 3;
constexpr uint32_t kFetchTypeSigned1010102 = 6;
constexpr uint32_t kFetchTypeUnsigned1010102 = 7;
constexpr uint32_t kFetchTypeBgra8 = 10;
constexpr uint32_t kFetchTypeInt8 = 14;
constexpr uint32_t kFetchTypeInt16 = 15;
constexpr uint32_t kFetchTypeInt32 = 16; /* chips with their own 32-bit integer type */
/* Integer fetches: the mode of signed data (0 is unsigned). */
constexpr uint32_t kFetchModeSigned = 2;
/* Distance from the one-component format to the formats of 1 to 4
 * components: of the 8-bit families (whose three-component blue-first
 * formats lie between three and four components), of the 16-bit families
 * and of the 32-bit ones. */
constexpr uint32_t kSteps8[4] = {0, 7, 14, 28};
constexpr uint32_t kSteps16[4] = {0, 7, 14, 21};
constexpr uint32_t kSteps32[4] = {0, 3, 6, 9};

/* The one-component Vulkan format of an 8- or 16-bit fetch type and mode,
 * 0 for none. */
uint32_t narrowBase(uint32_t type, uint32_t mode) {
    const bool normalized = mode == kFetchModeNormalized;
    switch (type) {
    case kFetchTypeUnorm8:
        return normalized ? VK_FORMAT_R8_UNORM : VK_FORMAT_R8_USCALED;
    case kFetchTypeSigned8:
        return normalized ? VK_FORMAT_R8_SNORM : VK_FORMAT_R8_SSCALED;
    case kFetchTypeInt8:
        return mode == kFetchModeSigned ? VK_FORMAT_R8_SINT : VK_FORMAT_R8_UINT;
    case kFetchTypeUnsigned16:
        return normalized ? VK_FORMAT_R16_UNORM : VK_FORMAT_R16_USCALED;
    case kFetchTypeSigned16:
        return normalized ? VK_FORMAT_R16_SNORM : VK_FORMAT_R16_SSCALED;
    case kFetchTypeInt16:
        return mode == kFetchModeSigned ? VK_FORMAT_R16_SINT : VK_FORMAT_R16_UINT;
    case kFetchTypeHalf:
        return VK_FORMAT_R16_SFLOAT;
    default:
        return 0;
    }
}

/* Whether a format's data is integer (read by integer inputs) and signed. */
bool integerFormat(uint32_t format) {
    switch (format) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SINT:
        return true;
    default:
        return false;
    }
}

/* The Vulkan format of a fetch (type, components, mode) for an input of the
 * kind; 0 for fetches the executor does not take. Integer data goes to
 * integer inputs and the rest to float inputs only; 32-bit data takes the
 * input's kind, the fetch word not telling signed from unsigned. */
uint32_t vertexFormat(uint32_t type, uint32_t components, uint32_t mode, kal_sim::InputKind kind,
                      uint32_t *bytes) {
    const uint32_t n = components == 0 ? 4 : components;
    const bool floatInput = kind == kal_sim::InputKind::Float;
    if (type == kFetchTypeInt32) {
        if (floatInput || (mode == kFetchModeSigned) != (kind == kal_sim::InputKind::Int))
            return 0;
        *bytes = 4 * n;
        return (mode == kFetchModeSigned ? VK_FORMAT_R32_SINT : VK_FORMAT_R32_UINT) +
               kSteps32[n - 1];
    }
    if (type == kFetchTypeFloat32) {
        *bytes = 4 * n;
        const uint32_t base = floatInput                        ? VK_FORMAT_R32_SFLOAT
                              : kind == kal_sim::InputKind::Int ? VK_FORMAT_R32_SINT
                                                                : VK_FORMAT_R32_UINT;
        return base + kSteps32[n - 1];
    }
    if (type == kFetchTypeBgra8 || type == kFetchTypeSigned1010102 ||
        type == kFetchTypeUnsigned1010102) {
        if (n != 4 || !floatInput)
            return 0;
        *bytes = 4;
        const bool normalized = mode == kFetchModeNormalized;
        if (type == kFetchTypeBgra8)
            return normalized ? VK_FORMAT_B8G8R8A8_UNORM : 0;
        if (type == kFetchTypeUnsigned1010102)
            return normalized ? VK_FORMAT_A2B10G10R10_UNORM_PACK32
                              : VK_FORMAT_A2B10G10R10_USCALED_PACK32;
        return normalized ? VK_FORMAT_A2B10G10R10_SNORM_PACK32
                          : VK_FORMAT_A2B10G10R10_SSCALED_PACK32;
    }
    const uint32_t base = narrowBase(type, mode);
    if (base == 0 || integerFormat(base) == floatInput)
        return 0;
    if (!floatInput && (base == VK_FORMAT_R8_SINT || base == VK_FORMAT_R16_SINT) !=
                           (kind == kal_sim::InputKind::Int))
        return 0;
    const bool wide = base >= VK_FORMAT_R16_UNORM;
    *bytes = (wide ? 2 : 1) * n;
    return base + (wide ? kSteps16 : kSteps8)[n - 1];
}

} // namespace

namespace kal_gpu {

uint32_t maskedMerge(uint32_t reg, uint32_t old, uint32_t load) {
    const MaskedField *first = kMaskedConfigFields;
    size_t n = sizeof kMaskedConfigFields / sizeof(MaskedField);
    if (reg == HW_PE_COLOR_CONFIG) {
        first = kColorConfigFields;
        n = sizeof kColorConfigFields / sizeof(MaskedField);
    } else if (reg == HW_PA_CULL) {
        first = kCullFields;
        n = sizeof kCullFields / sizeof(MaskedField);
    }
    for (size_t i = 0; i < n; ++i)
        if ((load & first[i].enable) == 0)
            old = (old & ~first[i].field) | (load & first[i].field);
    return old;
}

bool drawExecute(const kal_gpu_work &work, const uint32_t *value, const uint8_t *loaded,
                 uint32_t colorConfig, uint32_t maskedConfig, uint32_t cull, GpuToCpu toCpu,
                 void *context, uint64_t *samplesPassed) {
    *samplesPassed = 0;
    const surface::Memory mem(toCpu, context);
    kal_sim::DrawDescription d;
    if (loaded[HW_SH_GRAPHICS_PROGRAM] == 0)
        return refuse("no graphics program named by the state");
    d.program = value[HW_SH_GRAPHICS_PROGRAM];
    kal_sim::GraphicsProgram prog;
    if (!kal_sim::graphicsProgram(d.program, &prog))
        return refuse("the named graphics program is not registered");
    if ((work.kind == HW_CMD_DRAW_INDIRECT) && work.recordRead == 0)
        return refuse("an indirect record outside memory");
    if (work.primitive < kFirstPrimitive || work.primitive > kLastPrimitive)
        return refuse("a primitive the executor does not draw");
    d.topology = work.primitive - kFirstPrimitive;
    d.count = work.count;
    d.instances = work.instanceCount;
    d.firstInstance = work.kind == HW_CMD_DRAW ? 0u : work.firstInstance;
    d.indexed = work.indexed != 0;
    d.vertexOffset = static_cast<int32_t>(work.first);
    if (d.count == 0 || d.instances == 0) {
        ++g_draws; /* nothing to draw: done */
        return true;
    }

    /* Viewport: scale and offset of each axis. */
    const float sx = asFloat(value[HW_PA_VIEWPORT_SCALE_X]);
    const float sy = asFloat(value[HW_PA_VIEWPORT_SCALE_Y]);
    const float sz = asFloat(value[HW_PA_VIEWPORT_SCALE_Z]);
    const float ox = asFloat(value[HW_PA_VIEWPORT_OFFSET_X]);
    const float oy = asFloat(value[HW_PA_VIEWPORT_OFFSET_Y]);
    const float oz = asFloat(value[HW_PA_VIEWPORT_OFFSET_Z]);
    const float vp[6] = {ox - sx, oy - sy, 2 * sx, 2 * sy, oz, oz + sz};
    std::memcpy(d.viewport, vp, sizeof vp);
    /* Scissor: fixed-point edges, integer parts. */
    const uint32_t left = value[HW_PA_SCISSOR_LEFT] >> 16, top = value[HW_PA_SCISSOR_TOP] >> 16;
    const uint32_t right = value[HW_PA_SCISSOR_RIGHT] >> 16;
    const uint32_t bottom = value[HW_PA_SCISSOR_BOTTOM] >> 16;
    if (right <= left || bottom <= top) {
        ++g_draws; /* an empty scissor draws nothing */
        return true;
    }
    d.width = right;
    d.height = bottom;
    d.scissor[0] = static_cast<int32_t>(left);
    d.scissor[1] = static_cast<int32_t>(top);
    d.scissor[2] = static_cast<int32_t>(right - left);
    d.scissor[3] = static_cast<int32_t>(bottom - top);
    /* Culling: every primitive, or the faces of one winding. */
    if (loaded[HW_FE_CULL_ALL] != 0 && value[HW_FE_CULL_ALL] != 0) {
        ++g_draws;
        return true;
    }
    d.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    d.cullMode = VK_CULL_MODE_NONE;
    if ((cull & kCullFacesMask) == kCullClockwise)
        d.cullMode = VK_CULL_MODE_BACK_BIT;
    else if ((cull & kCullFacesMask) == kCullCounterClockwise)
        d.cullMode = VK_CULL_MODE_FRONT_BIT;
    else if ((cull & kCullFacesMask) != 0)
        return refuse("a cull word the executor does not take");

    /* What the executor does not draw yet is refused: depth and stencil
     * tests and writes, several render targets. */
    const uint32_t depth = value[HW_PE_DEPTH_CONFIG];
    const bool depthUnit = loaded[HW_PE_DEPTH_CONFIG] != 0 && (depth & kDepthUnitOff) == 0;
    if ((depth >> kDepthCompareShift & kDepthCompareMask) != VK_COMPARE_OP_ALWAYS ||
        (depthUnit && (depth & kDepthWrite) != 0))
        return refuse("a depth test or depth writes");
    if (depthUnit && value[HW_PE_STENCIL_OPS] != kStencilOff)
        return refuse("a stencil test");
    if ((value[HW_SH_OUTPUT_CONFIG] >> kOutputTargetsShift & kOutputTargetsMask) != 0)
        return refuse("several render targets");

    /* Render target 0. */
    const uint32_t peFormat = colorConfig >> kColorFormatShift & kColorFormatMask;
    /* Four 8-bit components: blue first when the masked configuration
     * says so (and the components do not keep their own order), else red
     * first. */
    const bool srgb = (maskedConfig & kMaskedSrgb) != 0;
    const bool blueFirst = peFormat == kPe8888 && (maskedConfig & kMaskedBlueFirst) != 0 &&
                           (maskedConfig & kMaskedOwnOrder) == 0;
    uint32_t vkFormat = 0;
    if (peFormat == kPeRgba8 || peFormat == kPe8888)
        vkFormat = srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
    if (blueFirst)
        vkFormat = srgb ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_B8G8R8A8_UNORM;
    if (vkFormat == 0)
        return refuse("a render-target format the executor does not draw into");
    if (loaded[HW_PE_COLOR_ADDRESS] == 0)
        return refuse("no render-target address");
    const uint32_t bpp = 4;
    const uint32_t stride = value[HW_PE_COLOR_STRIDE];
    /* The layout: super-tiled by the configuration word, else linear or
     * tiled by the masked configuration word. */
    uint32_t layout = HW_BLT_DST_CONFIG_TILED__MASK;
    if ((colorConfig & kColorSuperTiled) != 0)
        layout = HW_BLT_DST_CONFIG_SUPER_TILED__MASK;
    else if ((maskedConfig & kMaskedLayoutMask) == kMaskedLayoutLinear)
        layout = 0;
    const uint32_t config = layout | (stride & HW_BLT_DST_CONFIG_STRIDE__MASK);
    const uint32_t address = value[HW_PE_COLOR_ADDRESS];
    /* Tile status: blocks it marks hold the fast-clear value, which is
     * written over them (and the blocks marked plain) before the draw. The
     * chips with the BLT engine keep a byte per 256 bytes, the others per
     * 1024. */
    if ((value[HW_RS_SRC_TS_ENABLE] & kColorTsInUse) != 0 && value[HW_RS_TS_ADDRESS] != 0 &&
        value[HW_RS_TS_SURFACE] == address) {
        const uint32_t block =
            loaded[HW_BLT_ENGINE_CONFIG] != 0 ? KAL_GPU_BLT_TS_BLOCK : surface::kBlockBytes;
        const uint64_t pattern =
            uint64_t{value[HW_RS_TS_VALUE_HIGH]} << 32 | value[HW_RS_TS_VALUE_LOW];
        for (uint32_t y = top; y < bottom; ++y)
            for (uint32_t x = left; x < right; ++x) {
                const uint64_t b = kal_gpu_testctl_texel_offset(config, bpp, x, y) / block;
                unsigned char *status = mem.range(value[HW_RS_TS_ADDRESS] + b, 1);
                unsigned char *bytes = mem.range(address + b * block, block);
                if (status == nullptr || bytes == nullptr)
                    return refuse("render-target tile status outside memory");
                if (*status == 0)
                    continue;
                for (uint32_t k = 0; k < block; ++k)
                    bytes[k] = surface::patternByte(pattern, address + b * block + k, bpp);
                *status = 0;
            }
    }
    kal_sim::DrawTarget target;
    target.vkFormat = vkFormat;
    target.writeMask = colorConfig >> kColorComponentsShift & kColorComponentsMask;
    const uint32_t blend = value[HW_PE_BLEND_CONFIG];
    if ((blend & kBlendEnable) != 0) {
        const uint32_t factors[4] = {
            blend >> kBlendSrcColorShift & kBlendFactorMask,
            blend >> kBlendDstColorShift & kBlendFactorMask,
            blend >> kBlendSrcAlphaShift & kBlendFactorMask,
            blend >> kBlendDstAlphaShift & kBlendFactorMask,
        };
        for (uint32_t f : factors)
            if (f >= sizeof kBlendFactors / sizeof kBlendFactors[0])
                return refuse("a blend factor the executor does not take");
        target.blend = true;
        target.srcColor = kBlendFactors[factors[0]];
        target.dstColor = kBlendFactors[factors[1]];
        target.srcAlpha = kBlendFactors[factors[2]];
        target.dstAlpha = kBlendFactors[factors[3]];
        target.colorOp = blend >> kBlendColorOpShift & kBlendOpMask;
        target.alphaOp = blend >> kBlendAlphaOpShift & kBlendOpMask;
        if (target.colorOp > kBlendOpLast || target.alphaOp > kBlendOpLast)
            return refuse("a blend operation the executor does not take");
        /* The constants, half floats as the pixel engine keeps them. */
        const uint32_t halves[4] = {value[HW_PE_BLEND_RG] & 0xFFFFu, value[HW_PE_BLEND_RG] >> 16,
                                    value[HW_PE_BLEND_BA] & 0xFFFFu, value[HW_PE_BLEND_BA] >> 16};
        for (uint32_t i = 0; i < 4; ++i)
            d.blendConstants[i] = halfToFloat(halves[i]);
    }
    target.texels.assign(static_cast<size_t>(d.width) * d.height * bpp, 0);
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x) {
            unsigned char *p =
                mem.range(address + kal_gpu_testctl_texel_offset(config, bpp, x, y), bpp);
            if (p == nullptr)
                return refuse("a render target outside memory");
            std::memcpy(&target.texels[(static_cast<size_t>(y) * d.width + x) * bpp], p, bpp);
        }
    d.targets.push_back(std::move(target));

    /* Index buffer. */
    uint32_t maxVertex = 0;
    if (d.indexed) {
        const uint32_t control = value[HW_VS_INDEX_CONTROL];
        const uint32_t code = control & kIndexFormatMask;
        if (code != kIndexU16 && code != kIndexU32)
            return refuse("an index format the executor does not read");
        d.indexBytes = code == kIndexU32 ? 4u : 2u;
        d.restart = (control & kIndexRestart) != 0;
        const uint64_t bytes = uint64_t{d.count} * d.indexBytes;
        const unsigned char *p = mem.range(indexStart(work, value, d.indexBytes), bytes);
        if (p == nullptr)
            return refuse("an index buffer outside memory");
        d.indices.assign(p, p + bytes);
        const uint32_t restartIndex = d.indexBytes == 4 ? 0xFFFFFFFFu : 0xFFFFu;
        for (uint32_t i = 0; i < d.count; ++i) {
            uint32_t v = 0;
            std::memcpy(&v, &d.indices[static_cast<size_t>(i) * d.indexBytes], d.indexBytes);
            if (d.restart && v == restartIndex)
                continue;
            const int64_t at = int64_t{v} + d.vertexOffset;
            if (at >= 0 && static_cast<uint64_t>(at) > maxVertex)
                maxVertex = static_cast<uint32_t>(at);
        }
    } else {
        maxVertex = work.first + d.count - 1;
    }

    /* Vertex fetches: each input of the vertex program from the fetch whose
     * map entry names its location. */
    std::vector<kal_sim::ShaderInput> inputs;
    if (!kal_sim::vertexInputsOf(prog.vertex, prog.vertexEntry, &inputs))
        return refuse("a vertex program the executor cannot read");
    uint32_t span[kStreams] = {};
    bool used[kStreams] = {};
    for (const kal_sim::ShaderInput &in : inputs) {
        Fetch fetch{};
        if (!fetchOf(value, loaded, in.location, &fetch))
            return refuse("a vertex input without a fetch");
        const uint32_t binding = fetch.binding;
        const uint32_t offset = fetch.offset;
        uint32_t bytes = 0;
        const uint32_t format =
            vertexFormat(fetch.type, fetch.components, fetch.mode, in.kind, &bytes);
        if (format == 0)
            return refuse("a vertex fetch format the executor does not read");
        d.attributes.push_back({in.location, binding, format, offset});
        used[binding] = true;
        span[binding] = std::max(span[binding], offset + bytes);
    }
    for (uint32_t b = 0; b < kStreams; ++b) {
        if (!used[b])
            continue;
        /* The step rate: per vertex, or per instance with a divisor (1
         * for every instance). */
        const uint32_t rate = value[HW_VS_STEP_RATE + b];
        kal_sim::DrawBinding binding;
        binding.binding = b;
        binding.stride = value[HW_VS_VERTEX_STRIDE + b];
        binding.perInstance = rate != kStepVertex;
        /* Streams stepped by instance: the plain draw command's start at
         * its first instance already (the driver offsets them, and the
         * draw runs from instance 0); the direct and indirect commands'
         * from instance 0, read from their first instance on. */
        const uint32_t first = binding.perInstance ? d.firstInstance : 0u;
        const uint32_t last = binding.perInstance ? (d.instances - 1) / rate : maxVertex;
        const uint64_t bytes = (uint64_t{first} + last) * binding.stride + span[b];
        const unsigned char *p = mem.range(value[HW_VS_VERTEX_ADDRESS + b], bytes);
        if (p == nullptr)
            return refuse("a vertex stream outside memory");
        if (binding.perInstance && rate != kStepInstance)
            divideInstances(p, rate, first, d.instances, span[b], &binding);
        else
            binding.bytes.assign(p, p + bytes);
        d.bindings.push_back(std::move(binding));
    }

    std::string why;
    if (!kal_sim::runDraw(d, &why))
        return refuse(why);
    *samplesPassed = d.samplesPassed;
    const std::vector<uint8_t> &out = d.targets[0].texels;
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x) {
            unsigned char *p =
                mem.range(address + kal_gpu_testctl_texel_offset(config, bpp, x, y), bpp);
            std::memcpy(p, &out[(static_cast<size_t>(y) * d.width + x) * bpp], bpp);
        }
    ++g_draws;
    return true;
}

} // namespace kal_gpu

extern "C" size_t kal_shader_core_testctl_draws(void) {
    return g_draws.load();
}

extern "C" size_t kal_shader_core_testctl_refused_draws(void) {
    return g_refused.load();
}

extern "C" const char *kal_shader_core_testctl_last_refusal(void) {
    static thread_local std::string copy;
    std::lock_guard<std::mutex> lock(g_reasonMutex);
    copy = g_lastReason;
    return copy.c_str();
}
