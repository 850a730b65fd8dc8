/* The simulated GPU's draws: the register state at a draw command (program,
 * vertex streams and fetches, index buffer, primitive, viewport, scissor,
 * the colour render targets and the depth-stencil target) becomes one draw
 * on the shader core, whose texels are written back into the targets in
 * their own layouts. What the executor cannot run is refused and counted
 * with its reason, never passed over. */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include "kal_lasting.h"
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
std::atomic<bool> g_executeDraws{true};
std::mutex g_reasonMutex;
kal::Lasting<std::string> g_lastReasonStore; /* kal_lasting.h */
std::string &g_lastReason = *g_lastReasonStore;
kal::Lasting<std::set<std::string>> g_loggedStore; /* kal_lasting.h */
std::set<std::string> &g_logged = *g_loggedStore;

/* Render target 0's configuration word: fields and the enable bits that let
 * a load change them (a field changes where its enable bit is 0). */
struct MaskedField {
    uint32_t field, enable;
};
constexpr MaskedField kColorConfigFields[] = {
    {HW_PE_COLOR_CONFIG_FORMAT__MASK, HW_PE_COLOR_CONFIG_FORMAT_KEEP__MASK},
    {HW_PE_COLOR_CONFIG_NO_OUTPUT__MASK, HW_PE_COLOR_CONFIG_FORMAT_KEEP__MASK},
    {HW_PE_COLOR_CONFIG_COMPONENTS__MASK, HW_PE_COLOR_CONFIG_COMPONENTS_KEEP__MASK},
    {HW_PE_COLOR_CONFIG_WIDE_TILE__MASK, HW_PE_COLOR_CONFIG_WIDE_TILE_KEEP__MASK},
    {HW_PE_COLOR_CONFIG_NO_DST_READ__MASK, HW_PE_COLOR_CONFIG_NO_DST_READ_KEEP__MASK},
    {HW_PE_COLOR_CONFIG_SUPER_TILED__MASK, HW_PE_COLOR_CONFIG_SUPER_TILED_KEEP__MASK},
};
/* The pixel engine's masked configuration word, alike. */
constexpr MaskedField kMaskedConfigFields[] = {
    {HW_PE_MASKED_CONFIG_SRGB__MASK, HW_PE_MASKED_CONFIG_SRGB_KEEP__MASK},
    {HW_PE_MASKED_CONFIG_LAYOUT__MASK, HW_PE_MASKED_CONFIG_LAYOUT_KEEP__MASK},
    {HW_PE_MASKED_CONFIG_FORMAT_EXTRA__MASK, HW_PE_MASKED_CONFIG_FORMAT_EXTRA_KEEP__MASK},
    {HW_PE_MASKED_CONFIG_OWN_ORDER__MASK, HW_PE_MASKED_CONFIG_OWN_ORDER_KEEP__MASK},
    {HW_PE_MASKED_CONFIG_BLUE_FIRST__MASK, HW_PE_MASKED_CONFIG_BLUE_FIRST_KEEP__MASK},
};
/* The rasteriser's cull word, alike: the faces it culls. */
constexpr MaskedField kCullFields[] = {
    {HW_PA_CULL_FACES__MASK, HW_PA_CULL_FACES_KEEP__MASK},
};
/* The surface configuration of the super-tiled layout: the tiled bit with
 * the super-tiled bit (the super-tiled bit alone reads as linear). */
constexpr uint32_t kSuperTiledLayout =
    HW_BLT_DST_CONFIG_TILED__MASK | HW_BLT_DST_CONFIG_SUPER_TILED__MASK;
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
/* The fetch type codes: bits 3..0 in the fetch word's low field, bit 4 in
 * its high bit. */
constexpr uint32_t kFetchTypeHighShift = 4;
constexpr uint32_t kFetchSlots = HW_VS_FETCH__COUNT;
constexpr uint32_t kMapEntries = 4; /* attribute map entries a word */
constexpr uint32_t kStreams = HW_VS_VERTEX_ADDRESS__COUNT;
/* The Vulkan topology of each primitive code of the draw commands. */
struct PrimitiveRow {
    uint32_t code;
    VkPrimitiveTopology topology;
};
constexpr PrimitiveRow kPrimitives[] = {
    {HW_CMD_DRAW_PRIMITIVE_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_POINT_LIST},
    {HW_CMD_DRAW_PRIMITIVE_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST},
    {HW_CMD_DRAW_PRIMITIVE_LINE_STRIP, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP},
    {HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
    {HW_CMD_DRAW_PRIMITIVE_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP},
    {HW_CMD_DRAW_PRIMITIVE_TRIANGLE_FAN, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN},
    {HW_CMD_DRAW_PRIMITIVE_LINE_LIST_ADJACENCY, VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY},
    {HW_CMD_DRAW_PRIMITIVE_LINE_STRIP_ADJACENCY, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY},
    {HW_CMD_DRAW_PRIMITIVE_TRIANGLE_LIST_ADJACENCY,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY},
    {HW_CMD_DRAW_PRIMITIVE_TRIANGLE_STRIP_ADJACENCY,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY},
    {HW_CMD_DRAW_PRIMITIVE_PATCH_LIST, VK_PRIMITIVE_TOPOLOGY_PATCH_LIST},
};

/* Control points a patch the shader core draws (lavapipe's limit, the
 * least Vulkan allows). */
constexpr uint32_t kMaxPatchSize = 32;
/* Layers a layered draw's targets may have: the framebuffer layers the
 * shader core's device takes. */
constexpr uint32_t kMaxLayers = 2048;

/* The topology of a primitive code; false for a code of none. */
bool topologyOf(uint32_t code, uint32_t *topology) {
    for (const PrimitiveRow &r : kPrimitives)
        if (r.code == code) {
            *topology = r.topology;
            return true;
        }
    return false;
}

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
        const uint32_t map =
            value[HW_VS_MAP + i / kMapEntries] >> (HW_VS_MAP_ENTRY1__SHIFT * (i % kMapEntries)) &
            HW_VS_MAP_ENTRY0__MASK;
        if (loaded[HW_VS_FETCH + i] == 0 || map != location)
            continue;
        const uint32_t f = value[HW_VS_FETCH + i];
        out->type = hw_vs_fetch_type_low_get(f) | hw_vs_fetch_type_high_get(f)
                                                      << kFetchTypeHighShift;
        out->binding = hw_vs_fetch_binding_get(f);
        out->components = hw_vs_fetch_components_get(f);
        out->mode = hw_vs_fetch_mode_get(f);
        out->offset = hw_vs_fetch_offset_get(f);
        return true;
    }
    for (uint32_t i = 0; i < HW_VS_FETCH_OLD__COUNT; ++i) {
        const uint32_t map = value[HW_VS_MAP_OLD + i / kMapEntries] >>
                                 (HW_VS_MAP_ENTRY1__SHIFT * (i % kMapEntries)) &
                             HW_VS_MAP_ENTRY0__MASK;
        if (loaded[HW_VS_FETCH_OLD + i] == 0 || map != location)
            continue;
        const uint32_t f = value[HW_VS_FETCH_OLD + i];
        out->type = hw_vs_fetch_old_type_get(f);
        out->binding = hw_vs_fetch_old_binding_get(f);
        out->components = hw_vs_fetch_old_components_get(f);
        out->mode = hw_vs_fetch_old_mode_get(f);
        out->offset = hw_vs_fetch_old_offset_get(f);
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

/* A draw the executor cannot run: its reason logged (once per reason) and
 * counted, and a fault of the device, so the driver's next submission or
 * wait fails instead of reporting work that was never done. */
bool refuse(const std::string &reason) {
    ++g_refused;
    {
        std::lock_guard<std::mutex> lock(g_reasonMutex);
        g_lastReason = reason;
        if (g_logged.insert(reason).second)
            std::fprintf(stderr, "kal: simulated GPU refused a draw: %s\n", reason.c_str());
    }
    kal_gpu::deviceFault("draw not run: " + reason);
    return false;
}

/* Whether render target 0 is super-tiled: by its super-tiled bit, or by the
 * wide-tile mode of sub-mode 2 super tiles (which the driver gives images
 * of optimal tiling, with the super-tiled bit clear). Both are the one
 * super-tiled layout the other engines read such an image in. */
bool superTiledTarget0(uint32_t colorConfig) {
    return hw_pe_color_config_super_tiled_get(colorConfig) != 0 ||
           hw_pe_color_config_wide_tile_get(colorConfig) == HW_PE_COLOR_CONFIG_WIDE_TILE_SUB_MODE_2;
}
/* Render targets 1 and up, by their configuration word, alike. */
bool superTiledTarget(uint32_t targetConfig) {
    return hw_pe_target_config_super_tiled_get(targetConfig) != 0 ||
           hw_pe_target_config_wide_tile_get(targetConfig) ==
               HW_PE_TARGET_CONFIG_WIDE_TILE_SUB_MODE_2;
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

/* The pixel boundary of a 16.16 fixed-point scissor edge: the number of
 * pixels whose centres lie before it (the edge rounded to the nearest
 * pixel, a half rounding down). */
uint32_t pixelEdge(uint32_t edge) {
    const uint64_t halfBelow = (uint64_t{1} << (HW_PA_SCISSOR_LEFT_INTEGER__SHIFT - 1u)) - 1u;
    return static_cast<uint32_t>((uint64_t{edge} + halfBelow) >> HW_PA_SCISSOR_LEFT_INTEGER__SHIFT);
}

/* Fetch types of the 8- and 16-bit components, by signedness and data, and
 * the packed four-component types. */
constexpr uint32_t kFetchTypeSigned8 = HW_VS_FETCH_TYPE_LOW_SIGNED8;
constexpr uint32_t kFetchTypeSigned16 = HW_VS_FETCH_TYPE_LOW_SIGNED16;
constexpr uint32_t kFetchTypeUnsigned16 = HW_VS_FETCH_TYPE_LOW_UNSIGNED16;
constexpr uint32_t kFetchTypeSigned1010102 = HW_VS_FETCH_TYPE_LOW_SIGNED_1010102;
constexpr uint32_t kFetchTypeUnsigned1010102 = HW_VS_FETCH_TYPE_LOW_UNSIGNED_1010102;
constexpr uint32_t kFetchTypeBgra8 = HW_VS_FETCH_TYPE_LOW_BGRA8;
constexpr uint32_t kFetchTypeInt8 = HW_VS_FETCH_TYPE_LOW_INT8;
constexpr uint32_t kFetchTypeInt16 = HW_VS_FETCH_TYPE_LOW_INT16;
constexpr uint32_t kFetchTypeUnorm8 = HW_VS_FETCH_TYPE_LOW_UNORM8;
constexpr uint32_t kFetchTypeFloat32 = HW_VS_FETCH_TYPE_LOW_FLOAT32;
constexpr uint32_t kFetchTypeHalf = HW_VS_FETCH_TYPE_LOW_HALF;
/* The 32-bit integer type of the chips that have one: the type's high bit
 * set over a low code of 0. */
constexpr uint32_t kFetchTypeInt32 = 1u << kFetchTypeHighShift;
/* Integer fetches: the mode of signed data (0 is unsigned) shares its code
 * with the normalised mode of the other types. */
constexpr uint32_t kFetchModeSigned = HW_VS_FETCH_MODE_NORMALIZED;
constexpr uint32_t kFetchModeNormalized = HW_VS_FETCH_MODE_NORMALIZED;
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

/* The stages of a draw's program in pipeline order: vertex, tessellation
 * control and evaluation, geometry, fragment. */
constexpr size_t kDrawStages = 2 + kal_sim::kMiddleStages;

/* The bindings and push constants of every stage of a draw's program,
 * each read where its stage's slots say; a binding several stages use is
 * bound once (the stages read the same descriptor), and the push-constant
 * block holds each byte from the stage that reads it. False with the
 * reason when a stage's resources cannot be read or the stages disagree on
 * a binding's kind. */
bool bindDrawResources(const kal_sim::GraphicsProgram &prog, const uint32_t *value,
                       const uint8_t *loaded, kal_gpu::GpuToCpu toCpu, void *context,
                       kal_gpu::ProgramResources (&stages)[kDrawStages], uint8_t *push,
                       kal_sim::DrawDescription &d, std::string *why) {
    const kal_sim::MiddleStage &control = prog.middle[kal_sim::kTessControl];
    const kal_sim::MiddleStage &evaluation = prog.middle[kal_sim::kTessEvaluation];
    const kal_sim::MiddleStage &geometry = prog.middle[kal_sim::kGeometry];
    const std::vector<uint32_t> *codes[kDrawStages] = {
        &prog.vertex, &control.code, &evaluation.code, &geometry.code, &prog.fragment};
    const std::string *entries[kDrawStages] = {&prog.vertexEntry, &control.entry, &evaluation.entry,
                                               &geometry.entry, &prog.fragmentEntry};
    const std::vector<kalScSlot> *slots[kDrawStages] = {
        &prog.vertexSlots, &control.slots, &evaluation.slots, &geometry.slots, &prog.fragmentSlots};
    const char *names[kDrawStages] = {"vertex program", "tessellation control program",
                                      "tessellation evaluation program", "geometry program",
                                      "fragment program"};
    uint32_t pushBytes = 0;
    for (size_t s = 0; s < kDrawStages; ++s) {
        if (codes[s]->empty())
            continue;
        std::string reason;
        if (!stages[s].read(*codes[s], *entries[s], *slots[s], false, value, loaded, toCpu, context,
                            &reason)) {
            *why = std::string(names[s]) + ": " + reason;
            return false;
        }
        for (const kalScBinding &b : stages[s].layout()) {
            const auto same =
                std::find_if(d.layout.begin(), d.layout.end(),
                             [&](const kalScBinding &x) { return x.binding == b.binding; });
            if (same == d.layout.end())
                d.layout.push_back(b);
            else if (same->kind != b.kind) {
                *why = "binding " + std::to_string(b.binding) + " is of two kinds in the stages";
                return false;
            }
        }
        for (kalScResource &r : stages[s].resources()) {
            if (r.binding == KAL_SC_PUSH_BINDING)
                continue;
            if (std::none_of(d.resources.begin(), d.resources.end(), [&](const kalScResource &x) {
                    return x.binding == r.binding && x.element == r.element;
                }))
                d.resources.push_back(r);
        }
        const int32_t bytes = stages[s].pushBytes();
        if (bytes <= 0)
            continue;
        for (uint32_t i = 0; i < static_cast<uint32_t>(bytes) && i < KAL_SC_PUSH_BYTES; ++i)
            if (stages[s].pushHeld(i))
                push[i] = stages[s].push()[i];
        pushBytes = std::max(pushBytes, (static_cast<uint32_t>(bytes) + 3u) & ~3u);
    }
    if (pushBytes != 0)
        d.resources.push_back({KAL_SC_PUSH_BINDING, 0, 0, 0, 0, 0, push, pushBytes});
    return true;
}

/* Where a target lies: address, layout word (tiling and stride), bytes
 * per sample and samples a pixel. */
struct Place {
    uint32_t address = 0, config = 0, bpp = 0;
    uint32_t samples = 1;
    /* Bytes from one layer to the next (the layer-size register); 0: the
     * target has one layer. */
    uint32_t layerSize = 0;
};

/* Layer l of a target: the layers lie layerSize bytes apart; a target of
 * one layer holds layer 0 alone, which every other layer then reads. */
Place layerOf(const Place &at, uint32_t l) {
    Place p = at;
    p.address = at.address + l * at.layerSize;
    return p;
}

/* Whether layer l of the target is memory of its own (drawn texels of a
 * further layer of a one-layer target go nowhere). */
bool ownLayer(const Place &at, uint32_t l) {
    return l == 0 || at.layerSize != 0;
}

/* Samples across a pixel of a four-sample target: its samples lie 2 x 2 in
 * the surface, sample s at (2x + s % 2, 2y + s / 2), the layout the copy
 * engines resolve from. */
constexpr uint32_t kSamplesAcross = 2;

/* The GPU address of sample s of pixel (x, y) of a target. */
uint64_t sampleAddress(const Place &at, uint32_t x, uint32_t y, uint32_t s) {
    if (at.samples == 1)
        return at.address + kal_gpu_testctl_texel_offset(at.config, at.bpp, x, y);
    return at.address + kal_gpu_testctl_texel_offset(at.config, at.bpp,
                                                     kSamplesAcross * x + s % kSamplesAcross,
                                                     kSamplesAcross * y + s / kSamplesAcross);
}

/* Index of sample s of pixel (x, y) in the shader core's packed texels. */
size_t packedSample(uint32_t width, uint32_t samples, uint32_t x, uint32_t y, uint32_t s) {
    return (static_cast<size_t>(y) * width + x) * samples + s;
}

/* The texels of the area (left, top) to (right, bottom) of each of the
 * layers of a target, packed for the shader core: right x bottom samples
 * a layer, layer after layer (as rows below the layer before). False when
 * a texel lies outside memory. */
bool readLayers(const kal_gpu::surface::Memory &mem, const Place &at, uint32_t layers,
                uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                std::vector<uint8_t> *texels) {
    texels->assign(static_cast<size_t>(right) * bottom * at.samples * at.bpp * layers, 0);
    for (uint32_t l = 0; l < layers; ++l) {
        const Place layer = layerOf(at, l);
        for (uint32_t y = top; y < bottom; ++y)
            for (uint32_t x = left; x < right; ++x)
                for (uint32_t s = 0; s < at.samples; ++s) {
                    const unsigned char *p = mem.range(sampleAddress(layer, x, y, s), at.bpp);
                    if (p == nullptr)
                        return false;
                    std::memcpy(
                        &(*texels)[packedSample(right, at.samples, x, l * bottom + y, s) * at.bpp],
                        p, at.bpp);
                }
    }
    return true;
}

/* The drawn texels back into each layer of the target that is memory of
 * its own (readLayers checked that they lie in memory). */
void writeLayers(const kal_gpu::surface::Memory &mem, const Place &at, uint32_t layers,
                 uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                 const std::vector<uint8_t> &texels) {
    for (uint32_t l = 0; l < layers && ownLayer(at, l); ++l) {
        const Place layer = layerOf(at, l);
        for (uint32_t y = top; y < bottom; ++y)
            for (uint32_t x = left; x < right; ++x)
                for (uint32_t s = 0; s < at.samples; ++s)
                    std::memcpy(
                        mem.range(sampleAddress(layer, x, y, s), at.bpp),
                        &texels[packedSample(right, at.samples, x, l * bottom + y, s) * at.bpp],
                        at.bpp);
    }
}

/* The Vulkan format and bytes per texel of the pixel-engine format codes
 * besides four 8-bit components; 0 for codes the executor does not draw
 * into. */
uint32_t otherTargetFormat(uint32_t code, bool srgb, kal_sim::InputKind kind, bool ownOrder,
                           uint32_t *bpp) {
    /* The format drawn into for a program writing floats, unsigned and
     * signed integers (0: the code does not take them). Integer codes
     * keep the bits of the program's integers; raw 16- and 32-bit codes
     * keep the bits of its floats as well. */
    struct Row {
        uint32_t code, asFloat, asUint, asSint, bpp;
    };
    static const Row kRows[] = {
        {HW_PE_COLOR_CONFIG_FORMAT_R8, VK_FORMAT_R8_UNORM, 0, 0, 1},
        {HW_PE_COLOR_CONFIG_FORMAT_RG8, VK_FORMAT_R8G8_UNORM, 0, 0, 2},
        {HW_PE_COLOR_CONFIG_FORMAT_R16F, VK_FORMAT_R16_SFLOAT, 0, 0, 2},
        {HW_PE_COLOR_CONFIG_FORMAT_RG16F, VK_FORMAT_R16G16_SFLOAT, 0, 0, 4},
        {HW_PE_COLOR_CONFIG_FORMAT_RGBA16F, VK_FORMAT_R16G16B16A16_SFLOAT, 0, 0, 8},
        {HW_PE_COLOR_CONFIG_FORMAT_B10G11R11F, VK_FORMAT_B10G11R11_UFLOAT_PACK32, 0, 0, 4},
        /* Blue, green, red and an unused byte: drawn as four components
         * whose fourth is never written (see writtenComponents). */
        {HW_PE_COLOR_CONFIG_FORMAT_X8R8G8B8, VK_FORMAT_B8G8R8A8_UNORM, 0, 0, 4},
        {HW_PE_COLOR_CONFIG_FORMAT_A1R5G5B5, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 0, 0, 2},
        {HW_PE_COLOR_CONFIG_FORMAT_R5G6B5, VK_FORMAT_R5G6B5_UNORM_PACK16, 0, 0, 2},
        {HW_PE_COLOR_CONFIG_FORMAT_A2B10G10R10, VK_FORMAT_A2B10G10R10_UNORM_PACK32, 0, 0, 4},
        {HW_PE_COLOR_CONFIG_FORMAT_A2B10G10R10_INT, 0, VK_FORMAT_A2B10G10R10_UINT_PACK32,
         VK_FORMAT_A2B10G10R10_SINT_PACK32, 4},
        {HW_PE_COLOR_CONFIG_FORMAT_R8_INT, 0, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SINT, 1},
        {HW_PE_COLOR_CONFIG_FORMAT_RG8_INT, 0, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SINT, 2},
        {HW_PE_COLOR_CONFIG_FORMAT_RGBA8_INT, 0, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SINT,
         4},
        {HW_PE_COLOR_CONFIG_FORMAT_R16_RAW, VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_UINT,
         VK_FORMAT_R16_SINT, 2},
        {HW_PE_COLOR_CONFIG_FORMAT_RG16_RAW, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_UINT,
         VK_FORMAT_R16G16_SINT, 4},
        {HW_PE_COLOR_CONFIG_FORMAT_RGBA16_RAW, VK_FORMAT_R16G16B16A16_SFLOAT,
         VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SINT, 8},
        {HW_PE_COLOR_CONFIG_FORMAT_R32, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_UINT,
         VK_FORMAT_R32_SINT, 4},
        {HW_PE_COLOR_CONFIG_FORMAT_RG32, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_UINT,
         VK_FORMAT_R32G32_SINT, 8},
    };
    for (const Row &r : kRows) {
        if (r.code != code || srgb)
            continue;
        uint32_t f = kind == kal_sim::InputKind::Uint  ? r.asUint
                     : kind == kal_sim::InputKind::Int ? r.asSint
                                                       : r.asFloat;
        if (f == 0) /* the program's values as the code's own kind */
            f = r.asFloat != 0 ? r.asFloat : r.asUint;
        /* The 10-bit code keeps blue in the low bits when the components
         * keep their own order. */
        if (f == VK_FORMAT_A2B10G10R10_UNORM_PACK32 && ownOrder)
            f = VK_FORMAT_A2R10G10B10_UNORM_PACK32;
        *bpp = r.bpp;
        return f;
    }
    return 0;
}

/* The numeric kind of the program's output at render index k: its k-th
 * located output in location order (floats when it has none). */
kal_sim::InputKind outputKind(const std::vector<kal_sim::ShaderInput> &outputs, uint32_t k) {
    std::vector<kal_sim::ShaderInput> sorted = outputs;
    std::sort(sorted.begin(), sorted.end(),
              [](const kal_sim::ShaderInput &a, const kal_sim::ShaderInput &b) {
                  return a.location < b.location;
              });
    return k < sorted.size() ? sorted[k].kind : kal_sim::InputKind::Float;
}

bool ownOrderOf(uint32_t maskedConfig) {
    return hw_pe_masked_config_own_order_get(maskedConfig) != 0;
}

/* The components a target of the format code keeps of a write mask: the
 * unused byte of X8R8G8B8 keeps what it holds. */
uint32_t writtenComponents(uint32_t code, uint32_t mask) {
    constexpr uint32_t kAlpha = VK_COLOR_COMPONENT_A_BIT;
    return code == HW_PE_COLOR_CONFIG_FORMAT_X8R8G8B8 ? mask & ~kAlpha : mask;
}

/* A blend word (render target 0's layout) into the target's blend state;
 * false for factors or operations the executor does not take. */
bool blendOf(uint32_t blend, kal_sim::DrawTarget *t) {
    if (hw_pe_blend_config_enable_get(blend) == 0)
        return true;
    const uint32_t factors[4] = {
        hw_pe_blend_config_src_color_get(blend),
        hw_pe_blend_config_dst_color_get(blend),
        hw_pe_blend_config_src_alpha_get(blend),
        hw_pe_blend_config_dst_alpha_get(blend),
    };
    for (uint32_t f : factors)
        if (f >= sizeof kBlendFactors / sizeof kBlendFactors[0])
            return false;
    t->blend = true;
    t->srcColor = kBlendFactors[factors[0]];
    t->dstColor = kBlendFactors[factors[1]];
    t->srcAlpha = kBlendFactors[factors[2]];
    t->dstAlpha = kBlendFactors[factors[3]];
    t->colorOp = hw_pe_blend_config_color_op_get(blend);
    t->alphaOp = hw_pe_blend_config_alpha_op_get(blend);
    return t->colorOp <= kBlendOpLast && t->alphaOp <= kBlendOpLast;
}

bool fastClearInto(const kal_gpu::surface::Memory &mem, const Place &at, uint32_t tsAddress,
                   uint64_t pattern, uint32_t block, uint32_t left, uint32_t top, uint32_t right,
                   uint32_t bottom);

/* Surface bytes one tile-status byte describes: the chips with the BLT
 * engine keep a byte per 256 bytes (512 for the 2 x 2 samples of
 * four-sample targets), the others per 1024. */
uint32_t statusBlock(const uint8_t *loaded, uint32_t samples) {
    if (loaded[HW_BLT_ENGINE_CONFIG] == 0)
        return kal_gpu::surface::kBlockBytes;
    return samples > 1 ? KAL_GPU_BLT_TS_BLOCK_WIDE : KAL_GPU_BLT_TS_BLOCK;
}

/* Whether the targets of the ordered four-component format keep their
 * components blue first: the pixel engine's masked configuration word says
 * so for every such target, unless it keeps their own order. */
bool blueFirstOrder(uint32_t maskedConfig) {
    return hw_pe_masked_config_blue_first_get(maskedConfig) != 0 &&
           hw_pe_masked_config_own_order_get(maskedConfig) == 0;
}

/* The blend constants of the draw, half floats as the pixel engine keeps
 * them, one set a render target (render target 0's in its own words). The
 * executor blends every target with one set and clamps it for each
 * normalised target itself, as the pixel engine's per-target words hold
 * it: the set of the blending target whose constants reach farthest, those
 * no normalised target has clamped. */
void blendConstantsOf(const uint32_t *value, kal_sim::DrawDescription &d) {
    float best = -1.0f;
    for (size_t k = 0; k < d.targets.size(); ++k) {
        if (!d.targets[k].blend)
            continue;
        const uint32_t rg = k == 0 ? value[HW_PE_BLEND_RG] : value[HW_PE_BLEND_RG_MRT + k];
        const uint32_t ba = k == 0 ? value[HW_PE_BLEND_BA] : value[HW_PE_BLEND_BA_MRT + k];
        const float c[4] = {
            halfToFloat(hw_pe_blend_rg_r_get(rg)), halfToFloat(hw_pe_blend_rg_g_get(rg)),
            halfToFloat(hw_pe_blend_ba_b_get(ba)), halfToFloat(hw_pe_blend_ba_a_get(ba))};
        float reach = 0.0f;
        for (float v : c)
            reach += std::fabs(v);
        if (reach <= best)
            continue;
        best = reach;
        std::copy(c, c + 4, d.blendConstants);
    }
}

/* Render targets 1 and up (render index k is the fragment program's k-th
 * output in location order): their format, layout, write mask, blend and tile status, and
 * their texels. The layout word of render target 0 gives linear targets. */
bool otherTargetsOf(const uint32_t *value, const uint8_t *loaded,
                    const kal_gpu::surface::Memory &mem, uint32_t count, uint32_t maskedConfig,
                    const std::vector<kal_sim::ShaderInput> &outputs, uint32_t left, uint32_t top,
                    uint32_t right, uint32_t bottom, kal_sim::DrawDescription *d,
                    std::vector<Place> *places, std::string *why) {
    for (uint32_t k = 1; k < count; ++k) {
        const uint32_t word = value[HW_PE_TARGET_CONFIG + k];
        Place at;
        at.samples = d->samples;
        kal_sim::DrawTarget t;
        const uint32_t code = hw_pe_target_config_format_get(word);
        const bool srgb = hw_pe_target_config_srgb_get(word) != 0;
        if (code == HW_PE_COLOR_CONFIG_FORMAT_RGBA8 ||
            code == HW_PE_COLOR_CONFIG_FORMAT_ORDERED_8888) {
            at.bpp = 4;
            t.vkFormat = srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
            if (code == HW_PE_COLOR_CONFIG_FORMAT_ORDERED_8888 && blueFirstOrder(maskedConfig))
                t.vkFormat = srgb ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_B8G8R8A8_UNORM;
        } else {
            t.vkFormat = otherTargetFormat(code, srgb, outputKind(outputs, k),
                                           ownOrderOf(maskedConfig), &at.bpp);
        }
        if (t.vkFormat == 0) {
            *why = "a render-target format the executor does not draw into: code " +
                   std::to_string(code);
            return false;
        }
        if (loaded[HW_PE_TARGET_ADDRESS + 8 * k] == 0 || loaded[HW_PE_TARGET_CONFIG + k] == 0) {
            *why = "a render target without its address or configuration";
            return false;
        }
        uint32_t layout = HW_BLT_DST_CONFIG_TILED__MASK;
        if (superTiledTarget(word))
            layout = kSuperTiledLayout;
        else if (hw_pe_masked_config_layout_get(maskedConfig) == HW_PE_MASKED_CONFIG_LAYOUT_LINEAR)
            layout = 0;
        at.address = value[HW_PE_TARGET_ADDRESS + 8 * k];
        at.layerSize = d->layers > 1 ? value[HW_PE_COLOR_LAYER_SIZE + k] : 0u;
        at.config =
            layout | (hw_pe_target_config_stride_get(word) & HW_BLT_DST_CONFIG_STRIDE__MASK);
        t.writeMask = writtenComponents(
            code, hw_pe_target_masks_components_get(value[HW_PE_TARGET_MASKS + k]));
        if (hw_pe_target_config_blend_get(word) != 0 &&
            !blendOf(value[HW_PE_BLEND_CONFIG_MRT + k], &t)) {
            *why = "a blend word the executor does not take";
            return false;
        }
        if (hw_pe_target_control_ts_in_use_get(value[HW_PE_TARGET_CONTROL + k]) != 0 &&
            value[HW_PE_TARGET_TS_ADDRESS + k] != 0 &&
            value[HW_PE_TARGET_TS_SURFACE + k] == at.address) {
            const uint32_t block = statusBlock(loaded, at.samples);
            const uint64_t pattern = uint64_t{value[HW_PE_TARGET_CLEAR_HIGH + k]} << 32 |
                                     value[HW_PE_TARGET_CLEAR_LOW + k];
            if (!fastClearInto(mem, at, value[HW_PE_TARGET_TS_ADDRESS + k], pattern, block, left,
                               top, right, bottom)) {
                *why = "render-target tile status outside memory";
                return false;
            }
        }
        if (!readLayers(mem, at, d->layers, left, top, right, bottom, &t.texels)) {
            *why = "a render target outside memory";
            return false;
        }
        d->targets.push_back(std::move(t));
        places->push_back(at);
    }
    return true;
}

/* The blocks of a target's tile status that hold its fast-clear value get
 * that value written over them (and are marked plain) before a draw reads
 * the target. */
bool fastClearInto(const kal_gpu::surface::Memory &mem, const Place &at, uint32_t tsAddress,
                   uint64_t pattern, uint32_t block, uint32_t left, uint32_t top, uint32_t right,
                   uint32_t bottom) {
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x)
            for (uint32_t s = 0; s < at.samples; ++s) {
                const uint64_t b = (sampleAddress(at, x, y, s) - at.address) / block;
                unsigned char *status = mem.range(tsAddress + b, 1);
                unsigned char *bytes = mem.range(at.address + b * block, block);
                if (status == nullptr || bytes == nullptr)
                    return false;
                if (*status == 0)
                    continue;
                for (uint32_t k = 0; k < block; ++k)
                    bytes[k] =
                        kal_gpu::surface::patternByte(pattern, at.address + b * block + k, at.bpp);
                *status = 0;
            }
    return true;
}

/* The depth-stencil target of a draw from the depth configuration, the
 * stencil words and the target's memory (after its fast clear): its texels
 * in the shader core's packing. False with the reason for what the
 * executor does not take; a draw without a depth unit leaves *out empty. */
bool depthTargetOf(const uint32_t *value, const uint8_t *loaded,
                   const kal_gpu::surface::Memory &mem, uint32_t left, uint32_t top, uint32_t right,
                   uint32_t bottom, uint32_t samples, uint32_t layers, kal_sim::DrawDepth *out,
                   Place *at, std::string *why) {
    at->samples = samples;
    const uint32_t word = value[HW_PE_DEPTH_CONFIG];
    if (loaded[HW_PE_DEPTH_CONFIG] == 0 || hw_pe_depth_config_unit_off_get(word) != 0)
        return true;
    const uint32_t format = hw_pe_depth_config_format_get(word);
    /* Depth bias: the slope as it is, the constant in units of the
     * format's smallest step (the words hold it in twice the depth range). */
    float step = 0;
    if (format == HW_PE_DEPTH_CONFIG_FORMAT_D16) {
        out->vkFormat = VK_FORMAT_D16_UNORM;
        at->bpp = 2;
        step = 2.0f / 65535.0f;
    } else if (format == HW_PE_DEPTH_CONFIG_FORMAT_D24S8) {
        out->vkFormat = VK_FORMAT_D24_UNORM_S8_UINT;
        at->bpp = 4;
        step = 2.0f / 16777215.0f;
    } else if (format == HW_PE_DEPTH_CONFIG_FORMAT_D32F) {
        out->vkFormat = VK_FORMAT_D32_SFLOAT;
        at->bpp = 4;
        step = 1.0f;
    } else {
        *why = "a depth format the executor does not take";
        return false;
    }
    if (loaded[HW_PE_DEPTH_ADDRESS] == 0) {
        *why = "no depth-target address";
        return false;
    }
    out->compare = hw_pe_depth_config_compare_get(word);
    out->test = out->compare != VK_COMPARE_OP_ALWAYS;
    out->write = hw_pe_depth_config_write_get(word) != 0;
    if (out->write && !out->test) {
        /* Writes without a test: the test always passes. */
        out->test = true;
    }
    const float slope = asFloat(value[HW_PA_DEPTH_SLOPE]);
    const float constant = asFloat(value[HW_PA_DEPTH_BIAS]);
    out->bias = slope != 0 || constant != 0;
    out->biasSlope = slope;
    out->biasConstant = constant / step;
    const uint32_t stencil = value[HW_PE_STENCIL_CONFIG];
    const uint32_t ops = value[HW_PE_STENCIL_OPS];
    if (hw_pe_stencil_config_mode_get(stencil) == HW_PE_STENCIL_CONFIG_MODE_TEST) {
        if (out->vkFormat != VK_FORMAT_D24_UNORM_S8_UINT) {
            *why = "a stencil test on a target without stencil";
            return false;
        }
        out->stencilTest = true;
        /* The clockwise face is the back face of the shader core's
         * counter-clockwise front. */
        kal_sim::DrawStencilFace &cw = out->back, &ccw = out->front;
        cw.compareOp = hw_pe_stencil_ops_cw_compare_get(ops);
        cw.passOp = hw_pe_stencil_ops_cw_pass_get(ops);
        cw.failOp = hw_pe_stencil_ops_cw_fail_get(ops);
        cw.depthFailOp = hw_pe_stencil_ops_cw_depth_fail_get(ops);
        cw.compareMask = hw_pe_stencil_config_cw_compare_mask_get(stencil);
        cw.writeMask = hw_pe_stencil_config_cw_write_mask_get(stencil);
        cw.reference = hw_pe_stencil_config_cw_reference_get(stencil);
        ccw.compareOp = hw_pe_stencil_ops_ccw_compare_get(ops);
        ccw.passOp = hw_pe_stencil_ops_ccw_pass_get(ops);
        ccw.failOp = hw_pe_stencil_ops_ccw_fail_get(ops);
        ccw.depthFailOp = hw_pe_stencil_ops_ccw_depth_fail_get(ops);
        ccw.compareMask =
            hw_pe_stencil_back_masks_ccw_compare_mask_get(value[HW_PE_STENCIL_BACK_MASKS]);
        ccw.writeMask =
            hw_pe_stencil_back_masks_ccw_write_mask_get(value[HW_PE_STENCIL_BACK_MASKS]);
        ccw.reference = hw_pe_stencil_back_ref_ccw_reference_get(value[HW_PE_STENCIL_BACK_REF]);
    }
    /* The target's own layout, by the depth word's layout bit. */
    const bool superTiled = hw_pe_depth_config_super_tiled_get(word) != 0;
    const uint32_t layout = superTiled ? kSuperTiledLayout : HW_BLT_DST_CONFIG_TILED__MASK;
    at->address = value[HW_PE_DEPTH_ADDRESS];
    at->layerSize = layers > 1 ? value[HW_PE_DEPTH_LAYER_SIZE] : 0u;
    at->config = layout | (value[HW_PE_DEPTH_STRIDE] & HW_BLT_DST_CONFIG_STRIDE__MASK);
    /* Tile status: one 32-bit fast-clear value, the format's texels
     * repeated in it. */
    if (hw_rs_src_ts_enable_depth_in_use_get(value[HW_RS_SRC_TS_ENABLE]) != 0 &&
        value[HW_RS_DEPTH_TS_ADDRESS] != 0 && value[HW_RS_DEPTH_TS_SURFACE] == at->address) {
        const uint32_t block = statusBlock(loaded, samples);
        const uint64_t clear = value[HW_RS_DEPTH_TS_VALUE];
        if (!fastClearInto(mem, *at, value[HW_RS_DEPTH_TS_ADDRESS], clear << 32 | clear, block,
                           left, top, right, bottom)) {
            *why = "depth-target tile status outside memory";
            return false;
        }
    }
    std::vector<uint8_t> texels;
    if (!readLayers(mem, *at, layers, left, top, right, bottom, &texels)) {
        *why = "a depth target outside memory";
        return false;
    }
    if (out->vkFormat != VK_FORMAT_D24_UNORM_S8_UINT) {
        out->depth = std::move(texels);
        return true;
    }
    /* Depth in the upper 24 bits, stencil in the low byte. */
    const size_t count = texels.size() / 4;
    out->depth.assign(count * 4, 0);
    out->stencil.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, &texels[i * 4], 4);
        const uint32_t z = v >> 8;
        std::memcpy(&out->depth[i * 4], &z, 4);
        out->stencil[i] = static_cast<uint8_t>(v & 0xFFu);
    }
    return true;
}

/* The drawn depth and stencil back into the target in its own packing. */
void depthTargetBack(const kal_gpu::surface::Memory &mem, const kal_sim::DrawDepth &z,
                     const Place &at, uint32_t layers, uint32_t left, uint32_t top, uint32_t right,
                     uint32_t bottom) {
    if (z.vkFormat != VK_FORMAT_D24_UNORM_S8_UINT) {
        writeLayers(mem, at, layers, left, top, right, bottom, z.depth);
        return;
    }
    std::vector<uint8_t> texels(z.stencil.size() * 4);
    for (size_t i = 0; i < z.stencil.size(); ++i) {
        uint32_t depth = 0;
        std::memcpy(&depth, &z.depth[i * 4], 4);
        const uint32_t v = (depth & 0xFFFFFFu) << 8 | z.stencil[i];
        std::memcpy(&texels[i * 4], &v, 4);
    }
    writeLayers(mem, at, layers, left, top, right, bottom, texels);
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

/* The samples a pixel of the draw's targets, and the multisample state
 * the words carry: the sample mask, alpha to coverage and the samples
 * shaded a pixel. The executor draws one or four samples a pixel (the
 * shader core's counts); two (side by side in memory) are refused, the
 * count named. */
bool multisampleOf(const uint32_t *value, const uint8_t *loaded, kal_sim::DrawDescription *d,
                   std::string *why) {
    const uint32_t config = loaded[HW_PE_SAMPLE_CONFIG] != 0 ? value[HW_PE_SAMPLE_CONFIG] : 0u;
    const uint32_t log2 = hw_pe_sample_config_samples_log2_get(config);
    if (log2 == 0)
        return true;
    d->samples = 1u << log2;
    if (d->samples != kal_sim::kMultisampleCount) {
        *why = "targets of " + std::to_string(d->samples) +
               " samples a pixel (the executor draws 1 or 4 samples a pixel)";
        return false;
    }
    /* The samples in use, narrowed by the sample mask when it is on. */
    d->sampleMask = hw_pe_sample_config_enables_get(config);
    const uint32_t mask = loaded[HW_SH_SAMPLE_MASK] != 0 ? value[HW_SH_SAMPLE_MASK] : 0u;
    if (hw_sh_sample_mask_in_use_get(mask) != 0)
        d->sampleMask &= hw_sh_sample_mask_samples_get(mask);
    d->alphaToCoverage = hw_sh_sample_mask_alpha_to_coverage_get(mask) != 0;
    /* Sample shading: the field holds the samples shaded a pixel plus 7,
     * modulo 8, so one less than them (1 to 8). */
    if (hw_pe_sample_config_sample_shading_get(config) != 0 &&
        hw_pe_sample_config_per_pixel_shading_get(config) == 0) {
        const uint32_t shaded = hw_pe_sample_config_shading_samples_get(config) + 1u;
        d->shadedSamples = std::min(shaded, d->samples);
    }
    return true;
}

bool drawExecute(const kal_gpu_work &work, const uint32_t *value, const uint8_t *loaded,
                 uint32_t colorConfig, uint32_t maskedConfig, uint32_t cull, GpuToCpu toCpu,
                 void *context, uint64_t *samplesPassed) {
    *samplesPassed = 0;
    if (!g_executeDraws.load())
        return false; /* only recorded: a test of the words alone */
    const surface::Memory mem(toCpu, context);
    kal_sim::DrawDescription d;
    if (loaded[HW_SH_GRAPHICS_PROGRAM] == 0)
        return refuse("no graphics program named by the state");
    d.program = value[HW_SH_GRAPHICS_PROGRAM];
    d.viewIndex = loaded[HW_SH_VIEW_INDEX] != 0 ? value[HW_SH_VIEW_INDEX] : 0u;
    kal_sim::GraphicsProgram prog;
    if (!kal_sim::graphicsProgram(d.program, &prog))
        return refuse("the named graphics program is not registered");
    for (const std::vector<uint32_t> *code :
         {&prog.vertex, &prog.middle[kal_sim::kTessControl].code,
          &prog.middle[kal_sim::kTessEvaluation].code, &prog.middle[kal_sim::kGeometry].code,
          &prog.fragment})
        if (!code->empty() && kal_shader_core_highest_set(code->data(), code->size() * 4) != 0)
            return refuse("a graphics program reads descriptor sets other than 0");
    if ((work.kind == HW_CMD_DRAW_INDIRECT) && work.recordRead == 0)
        return refuse("an indirect record outside memory");
    if (!topologyOf(work.primitive, &d.topology))
        return refuse("a primitive the executor does not draw");
    /* Patches: as many control points as the patch size says, and only
     * into a program that tessellates them (and the reverse). */
    if (d.topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST) {
        if (loaded[HW_VS_PATCH_SIZE] == 0 || value[HW_VS_PATCH_SIZE] == 0)
            return refuse("a patch list without a patch size");
        if (value[HW_VS_PATCH_SIZE] > kMaxPatchSize)
            return refuse("patches of " + std::to_string(value[HW_VS_PATCH_SIZE]) +
                          " control points (the shader core draws up to " +
                          std::to_string(kMaxPatchSize) + ")");
        d.patchSize = value[HW_VS_PATCH_SIZE];
    }
    if ((d.topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST) != prog.tessellated())
        return refuse(prog.tessellated() ? "a tessellating program drawn without patches"
                                         : "patches drawn without a tessellating program");
    std::string samplesWhy;
    if (!multisampleOf(value, loaded, &d, &samplesWhy))
        return refuse(samplesWhy);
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
    /* Scissor: 16.16 fixed-point edges. A pixel is inside when its centre
     * is, so an edge lies after the pixels whose centres precede it: the
     * driver takes a fraction off an edge at the guard band's end and adds
     * one to a bottom edge inside it, neither moving the edge a pixel. */
    const uint32_t left = pixelEdge(value[HW_PA_SCISSOR_LEFT]);
    const uint32_t top = pixelEdge(value[HW_PA_SCISSOR_TOP]);
    const uint32_t right = pixelEdge(value[HW_PA_SCISSOR_RIGHT]);
    const uint32_t bottom = pixelEdge(value[HW_PA_SCISSOR_BOTTOM]);
    /* An empty scissor, or every primitive culled, rasterises nothing; the
     * stages before the rasteriser still run, and their stores land. */
    d.rasterizerDiscard = right <= left || bottom <= top ||
                          (loaded[HW_FE_CULL_ALL] != 0 && value[HW_FE_CULL_ALL] != 0);
    d.width = d.rasterizerDiscard ? 1u : right;
    d.height = d.rasterizerDiscard ? 1u : bottom;
    d.scissor[0] = d.rasterizerDiscard ? 0 : static_cast<int32_t>(left);
    d.scissor[1] = d.rasterizerDiscard ? 0 : static_cast<int32_t>(top);
    d.scissor[2] = d.rasterizerDiscard ? 1 : static_cast<int32_t>(right - left);
    d.scissor[3] = d.rasterizerDiscard ? 1 : static_cast<int32_t>(bottom - top);
    /* Culling: the faces of one winding. */
    d.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    d.cullMode = VK_CULL_MODE_NONE;
    const uint32_t faces = hw_pa_cull_faces_get(cull);
    if (faces == HW_PA_CULL_FACES_CLOCKWISE)
        d.cullMode = VK_CULL_MODE_BACK_BIT;
    else if (faces == HW_PA_CULL_FACES_COUNTER_CLOCKWISE)
        d.cullMode = VK_CULL_MODE_FRONT_BIT;
    else if (faces != 0)
        return refuse("a cull word the executor does not take");

    /* Layered targets: a program whose geometry stage writes the layer
     * sends each primitive to the layer it names, among as many as the
     * maximum-layer register says; each target's layers lie its layer size
     * apart. Without that output every primitive goes to layer 0. */
    if (!d.rasterizerDiscard && prog.hasGeometry() &&
        kal_sim::writesLayer(prog.middle[kal_sim::kGeometry].code) &&
        loaded[HW_SH_MAX_LAYER] != 0 && value[HW_SH_MAX_LAYER] != 0) {
        if (value[HW_SH_MAX_LAYER] >= kMaxLayers)
            return refuse("targets of " + std::to_string(uint64_t{value[HW_SH_MAX_LAYER]} + 1) +
                          " layers (the shader core draws up to " + std::to_string(kMaxLayers) +
                          ")");
        d.layers = value[HW_SH_MAX_LAYER] + 1;
    }
    /* Depth and render targets, when something is rasterised. */
    Place depthAt;
    std::vector<Place> places;
    if (!d.rasterizerDiscard) {
        const uint32_t targetCount =
            hw_sh_output_config_targets_get(value[HW_SH_OUTPUT_CONFIG]) + 1;
        std::string depthWhy;
        if (!depthTargetOf(value, loaded, mem, left, top, right, bottom, d.samples, d.layers,
                           &d.depth, &depthAt, &depthWhy))
            return refuse(depthWhy);
        /* Render target 0 is drawn into when the program writes colour to it
         * and a component of it is written. */
        const bool colourOut = hw_pe_color_config_no_output_get(colorConfig) == 0 &&
                               hw_pe_color_config_components_get(colorConfig) != 0;

        /* Render target 0. */
        const uint32_t peFormat = hw_pe_color_config_format_get(colorConfig);
        /* Four 8-bit components: blue first when the masked configuration
         * says so (and the components do not keep their own order), else red
         * first. */
        const bool srgb = hw_pe_masked_config_srgb_get(maskedConfig) != 0;
        const bool blueFirst = peFormat == HW_PE_COLOR_CONFIG_FORMAT_ORDERED_8888 &&
                               hw_pe_masked_config_blue_first_get(maskedConfig) != 0 &&
                               hw_pe_masked_config_own_order_get(maskedConfig) == 0;
        uint32_t vkFormat = 0;
        if (peFormat == HW_PE_COLOR_CONFIG_FORMAT_RGBA8 ||
            peFormat == HW_PE_COLOR_CONFIG_FORMAT_ORDERED_8888)
            vkFormat = srgb ? VK_FORMAT_R8G8B8A8_SRGB : VK_FORMAT_R8G8B8A8_UNORM;
        if (blueFirst)
            vkFormat = srgb ? VK_FORMAT_B8G8R8A8_SRGB : VK_FORMAT_B8G8R8A8_UNORM;
        uint32_t bpp = 4;
        std::vector<kal_sim::ShaderInput> outputs;
        if (!prog.fragment.empty() &&
            !kal_sim::fragmentOutputsOf(prog.fragment, prog.fragmentEntry, &outputs))
            return refuse("a fragment program the executor cannot read");
        if (vkFormat == 0)
            vkFormat = otherTargetFormat(peFormat, srgb, outputKind(outputs, 0),
                                         ownOrderOf(maskedConfig), &bpp);
        if (colourOut && vkFormat == 0)
            return refuse("a render-target format the executor does not draw into: code " +
                          std::to_string(peFormat));
        if (colourOut && loaded[HW_PE_COLOR_ADDRESS] == 0)
            return refuse("no render-target address");
        const uint32_t stride = value[HW_PE_COLOR_STRIDE];
        /* The layout: super-tiled by the configuration word, else linear or
         * tiled by the masked configuration word. */
        uint32_t layout = HW_BLT_DST_CONFIG_TILED__MASK;
        if (superTiledTarget0(colorConfig))
            layout = kSuperTiledLayout;
        else if (hw_pe_masked_config_layout_get(maskedConfig) == HW_PE_MASKED_CONFIG_LAYOUT_LINEAR)
            layout = 0;
        const uint32_t config = layout | (stride & HW_BLT_DST_CONFIG_STRIDE__MASK);
        const uint32_t address = value[HW_PE_COLOR_ADDRESS];
        Place target0;
        target0.address = address;
        target0.config = config;
        target0.bpp = bpp;
        target0.samples = d.samples;
        target0.layerSize = d.layers > 1 ? value[HW_PE_COLOR_LAYER_SIZE] : 0u;
        /* Tile status (render target 0's is in use when the colour bit of the
         * resolve engine's source tile-status word, which the pixel engine
         * shares, is set): blocks it marks hold the fast-clear value, which is
         * written over them (and the blocks marked plain) before the draw. With
         * or without its compression bit the simulated memory holds plain
         * samples in every block the tile status does not mark, so the draw
         * writes plain samples. The chips with the BLT engine keep a byte per
         * 256 bytes, the others per 1024. */
        if (colourOut && hw_rs_src_ts_enable_color_in_use_get(value[HW_RS_SRC_TS_ENABLE]) != 0 &&
            value[HW_RS_TS_ADDRESS] != 0 && value[HW_RS_TS_SURFACE] == address) {
            const uint64_t pattern =
                uint64_t{value[HW_RS_TS_VALUE_HIGH]} << 32 | value[HW_RS_TS_VALUE_LOW];
            if (!fastClearInto(mem, target0, value[HW_RS_TS_ADDRESS], pattern,
                               statusBlock(loaded, d.samples), left, top, right, bottom))
                return refuse("render-target tile status outside memory");
        }
        kal_sim::DrawTarget target;
        target.vkFormat = vkFormat;
        target.writeMask =
            writtenComponents(peFormat, hw_pe_color_config_components_get(colorConfig));
        const uint32_t blend = value[HW_PE_BLEND_CONFIG];
        if (!blendOf(blend, &target))
            return refuse("a blend word the executor does not take");
        if (colourOut &&
            !readLayers(mem, target0, d.layers, left, top, right, bottom, &target.texels))
            return refuse("a render target outside memory");
        if (colourOut)
            d.targets.push_back(std::move(target));
        places.assign(1, target0);
        if (targetCount > 1 && !colourOut)
            return refuse("render targets after one the program does not write");
        std::string targetsWhy;
        if (!otherTargetsOf(value, loaded, mem, targetCount, maskedConfig, outputs, left, top,
                            right, bottom, &d, &places, &targetsWhy))
            return refuse(targetsWhy);
        blendConstantsOf(value, d);
    }

    /* Index buffer. */
    uint32_t maxVertex = 0;
    if (d.indexed) {
        const uint32_t control = value[HW_VS_INDEX_CONTROL];
        const uint32_t code = hw_vs_index_control_format_get(control);
        if (code != HW_VS_INDEX_CONTROL_FORMAT_U16 && code != HW_VS_INDEX_CONTROL_FORMAT_U32)
            return refuse("an index format the executor does not read");
        d.indexBytes = code == HW_VS_INDEX_CONTROL_FORMAT_U32 ? 4u : 2u;
        d.restart = hw_vs_index_control_restart_get(control) != 0;
        const uint64_t bytes = uint64_t{d.count} * d.indexBytes;
        const unsigned char *p = mem.range(indexStart(work, value, d.indexBytes), bytes);
        if (p == nullptr)
            return refuse("an index buffer outside memory");
        d.indices.assign(p, p + bytes);
        const uint32_t restartIndex = d.indexBytes == 4 ? UINT32_MAX : UINT16_MAX;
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
        binding.perInstance = rate != HW_VS_STEP_RATE_VERTEX;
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
        if (binding.perInstance && rate != HW_VS_STEP_RATE_INSTANCE)
            divideInstances(p, rate, first, d.instances, span[b], &binding);
        else
            binding.bytes.assign(p, p + bytes);
        d.bindings.push_back(std::move(binding));
    }

    kal_gpu::ProgramResources stageResources[kDrawStages];
    uint8_t push[KAL_SC_PUSH_BYTES] = {};
    std::string why;
    if (!bindDrawResources(prog, value, loaded, toCpu, context, stageResources, push, d, &why))
        return refuse(why);
    /* A stage that reaches buffers by device address finds video memory
     * at its GPU addresses while the draw runs. */
    const std::vector<uint32_t> *codes[] = {
        &prog.vertex, &prog.fragment, &prog.middle[kal_sim::kTessControl].code,
        &prog.middle[kal_sim::kTessEvaluation].code, &prog.middle[kal_sim::kGeometry].code};
    kal_gpu::AddressMirror mirror;
    if (std::any_of(
            std::begin(codes), std::end(codes),
            [](const std::vector<uint32_t> *c) { return kal_gpu::usesDeviceAddresses(*c); }) &&
        !mirror.map(context, &why))
        return refuse(why);
    if (!kal_sim::runDraw(d, &why))
        return refuse(why);
    mirror.writeBack();
    for (kal_gpu::ProgramResources &r : stageResources)
        r.writeBack();
    *samplesPassed = d.samplesPassed;
    if (d.depth.vkFormat != 0)
        depthTargetBack(mem, d.depth, depthAt, d.layers, left, top, right, bottom);
    for (size_t i = 0; i < d.targets.size(); ++i)
        writeLayers(mem, places[i], d.layers, left, top, right, bottom, d.targets[i].texels);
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

extern "C" void kal_shader_core_testctl_set_draws_executed(int on) {
    g_executeDraws = on != 0;
}

extern "C" const char *kal_shader_core_testctl_last_refusal(void) {
    static thread_local std::string copy;
    std::lock_guard<std::mutex> lock(g_reasonMutex);
    copy = g_lastReason;
    return copy.c_str();
}
