// Clamp-to-border sampling through the Vulkan loader under the Khronos
// validation layer, on this driver (the chip row KAL_GPU_CHIP_ROW names) and
// on lavapipe, the judge, side by side. Each case samples a small texture of
// random texels at 8 x 8 coordinates that run from well before 0 to well
// past 1 on every axis, with a sampler that clamps to the border on the
// axes the case names and repeats, mirrors or clamps to the edge on the
// others, and writes what it reads to a storage buffer; both devices must
// read the same values.
//
// The table covers every standard border colour (float and integer:
// transparent black, opaque black, opaque white) on every format class
// (normalised, float and integer colour formats, one- to four-component,
// and depth formats read plainly and with every compare op against
// references inside and outside [0, 1]), nearest and linear filtering,
// each axis alone and together (W through 3D textures), compute and
// fragment programs, combined image samplers and separate images and
// samplers; not as a full cross product: the dimensions turn over from one
// case to the next, so that each value meets each other dimension's values.
//
// Nearest filtering must give lavapipe's values exactly. Linear filtering
// too, but for float rounding where the texture units of a row have no
// border colour and the program adds the border's part of the filter
// footprint with weights of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "kal_testctl.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

/* How a format's components reach a program. */
enum class Kind { Float, Sint, Uint, Depth };

struct Format {
    VkFormat format;
    const char *name;
    uint32_t bytes;
    Kind kind;
};

#define F(name, bytes, kind)                                                                       \
    Format {                                                                                       \
        VK_FORMAT_##name, #name, bytes, Kind::kind                                                 \
    }
/* Normalised, float and integer colour formats of one to four components
 * (R8 is read through the alpha channel on chips without 8-bit red
 * textures), and the depth formats. */
const Format kColourFormats[] = {
    F(R8G8B8A8_UNORM, 4, Float), F(R8_UNORM, 1, Float),      F(B8G8R8A8_UNORM, 4, Float),
    F(R8G8_UNORM, 2, Float),     F(R16G16_SFLOAT, 4, Float), F(R32_SFLOAT, 4, Float),
    F(R8G8B8A8_UINT, 4, Uint),   F(R16G16_SINT, 4, Sint),    F(R32_UINT, 4, Uint),
};
const Format kDepthFormats[] = {
    F(D16_UNORM, 2, Depth),
    F(X8_D24_UNORM_PACK32, 4, Depth),
    F(D32_SFLOAT, 4, Depth),
};
#undef F

/* The texture: 4 x 4 texels (x 4 slices in 3D; and two smaller levels in
 * the level cases), so that most of the 8 x 8 samples fall outside it. */
constexpr uint32_t kTexels = 4;
constexpr uint32_t kGrid = 8; /* samples a side: one invocation or pixel each */

/* Which axes clamp to the border: bit 0 U, bit 1 V, bit 2 W. */
constexpr uint32_t kU = 1, kV = 2, kW = 4;

/* What a case samples. */
/* How a case samples: at an explicit level of detail, four texels of a
 * gather, projectively, with a texel offset, through a function parameter,
 * at level 1.4 of a view of three levels (nearest filtering), or through a
 * function parameter that another call gives a second texture (the same
 * view, binding 3, clamped to the edge). */
enum class Form { Lod, Gather, Projective, Offset, Function, Levels, Pair };

struct Case {
    const Format *format;
    VkBorderColor border;
    VkFilter filter;
    uint32_t axes;
    VkSamplerAddressMode other; /* the address mode of the other axes */
    bool fragment;              /* a fragment program, else compute */
    bool separate;              /* a separate image and sampler */
    bool compare;               /* depth comparison */
    VkCompareOp op;
    bool threeD;
    Form form;
};

std::string nameOf(const Case &c) {
    static const char *const kBorders[6] = {"float_transparent_black", "int_transparent_black",
                                            "float_opaque_black",      "int_opaque_black",
                                            "float_opaque_white",      "int_opaque_white"};
    std::ostringstream s;
    s << c.format->name << ' ' << kBorders[c.border] << ' '
      << (c.filter == VK_FILTER_LINEAR ? "linear" : "nearest") << " axes "
      << ((c.axes & kU) ? "U" : "") << ((c.axes & kV) ? "V" : "") << ((c.axes & kW) ? "W" : "")
      << " (others " << c.other << ") " << (c.fragment ? "fragment" : "compute") << ' '
      << (c.separate ? "separate" : "combined") << (c.threeD ? " 3D" : "");
    static const char *const kForms[] = {"",          " gather", " projective", " offset",
                                         " function", " levels", " pair"};
    s << kForms[static_cast<int>(c.form)];
    if (c.compare)
        s << " compare op " << c.op;
    return s.str();
}

/* Address modes the axes that do not clamp to the border turn over. */
constexpr VkSamplerAddressMode kOthers[3] = {VK_SAMPLER_ADDRESS_MODE_REPEAT,
                                             VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
                                             VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT};
/* The border-clamped axes the 2D cases turn over. */
constexpr uint32_t kAxes2D[3] = {kU, kV, kU | kV};

/* The cases: for each colour format, each of its kind's three border
 * colours with each filter it offers; for each depth format, each compare
 * op (and plain reads) with each float border colour, the filter turning
 * over; 3D textures with W clamped alone and with U. The other dimensions
 * turn over with a counter. */
std::vector<Case> cases() {
    std::vector<Case> out;
    uint32_t k = 0;
    auto add = [&](const Format *f, VkBorderColor border, VkFilter filter, bool compare,
                   VkCompareOp op, bool threeD, uint32_t axes, Form form = Form::Lod) {
        Case c{};
        c.format = f;
        c.border = border;
        c.filter = filter;
        c.axes = axes;
        c.other = kOthers[k % 3];
        c.fragment = (k / 3) % 2 != 0;
        c.separate = (k / 2) % 2 != 0;
        c.compare = compare;
        c.op = op;
        c.threeD = threeD;
        c.form = form;
        /* A separate image and sampler are not passed to functions. */
        if (form == Form::Function || form == Form::Pair)
            c.separate = false;
        out.push_back(c);
        ++k;
    };
    const VkBorderColor kFloatBorders[3] = {VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
                                            VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK,
                                            VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE};
    const VkBorderColor kIntBorders[3] = {VK_BORDER_COLOR_INT_TRANSPARENT_BLACK,
                                          VK_BORDER_COLOR_INT_OPAQUE_BLACK,
                                          VK_BORDER_COLOR_INT_OPAQUE_WHITE};
    for (const Format &f : kColourFormats) {
        const bool integer = f.kind == Kind::Sint || f.kind == Kind::Uint;
        for (uint32_t b = 0; b < 3; ++b)
            for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR}) {
                if (integer && filter == VK_FILTER_LINEAR)
                    continue;
                add(&f, integer ? kIntBorders[b] : kFloatBorders[b], filter, false,
                    VK_COMPARE_OP_NEVER, false, kAxes2D[k % 3]);
            }
    }
    for (const Format &f : kDepthFormats) {
        for (uint32_t b = 0; b < 3; ++b)
            for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR})
                add(&f, kFloatBorders[b], filter, false, VK_COMPARE_OP_NEVER, false,
                    kAxes2D[k % 3]);
        for (uint32_t op = VK_COMPARE_OP_NEVER; op <= VK_COMPARE_OP_ALWAYS; ++op)
            for (uint32_t b = 0; b < 3; ++b)
                add(&f, kFloatBorders[b], (op + b) % 2 != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST,
                    true, static_cast<VkCompareOp>(op), false, kAxes2D[k % 3]);
    }
    for (uint32_t b = 0; b < 3; ++b)
        for (VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR})
            for (uint32_t axes : {kW, kW | kU})
                add(&kColourFormats[0], kFloatBorders[b], filter, false, VK_COMPARE_OP_NEVER, true,
                    axes);
    add(&kColourFormats[6], VK_BORDER_COLOR_INT_OPAQUE_WHITE, VK_FILTER_NEAREST, false,
        VK_COMPARE_OP_NEVER, true, kW);
    /* The other forms of sampling: normalised, one-component and integer
     * colour formats and compared depth, each border colour. */
    const Form kForms[] = {Form::Gather, Form::Projective, Form::Offset, Form::Function};
    for (const Form form : kForms)
        for (uint32_t b = 0; b < 3; ++b) {
            const VkFilter filter = (k % 2) != 0 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
            add(&kColourFormats[0], kFloatBorders[b], filter, false, VK_COMPARE_OP_NEVER, false,
                kAxes2D[k % 3], form);
            add(&kColourFormats[1], kFloatBorders[b], filter, false, VK_COMPARE_OP_NEVER, false,
                kAxes2D[k % 3], form);
            add(&kColourFormats[6], kIntBorders[b], VK_FILTER_NEAREST, false, VK_COMPARE_OP_NEVER,
                false, kAxes2D[k % 3], form);
            add(&kDepthFormats[2 - b % 2 * 2], kFloatBorders[b], filter, true,
                static_cast<VkCompareOp>((k * 3) % 8), false, kAxes2D[k % 3], form);
        }
    add(&kColourFormats[0], VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, VK_FILTER_LINEAR, false,
        VK_COMPARE_OP_NEVER, true, kW | kU, Form::Projective);
    add(&kColourFormats[0], VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, VK_FILTER_LINEAR, false,
        VK_COMPARE_OP_NEVER, true, kW, Form::Offset);
    for (uint32_t b = 0; b < 3; ++b)
        add(&kColourFormats[0], kFloatBorders[b], VK_FILTER_NEAREST, false, VK_COMPARE_OP_NEVER,
            false, kAxes2D[k % 3], Form::Levels);
    /* A function given the clamping texture and another: normalised,
     * one-component and integer colour formats, both filters. */
    for (uint32_t b = 0; b < 3; ++b) {
        add(&kColourFormats[b % 2], kFloatBorders[b], b == 1 ? VK_FILTER_NEAREST : VK_FILTER_LINEAR,
            false, VK_COMPARE_OP_NEVER, false, kAxes2D[b], Form::Pair);
        add(&kColourFormats[6], kIntBorders[b], VK_FILTER_NEAREST, false, VK_COMPARE_OP_NEVER,
            false, kAxes2D[(b + 1) % 3], Form::Pair);
    }
    return out;
}

const std::vector<Case> &allCases() {
    static const std::vector<Case> kCases = cases();
    return kCases;
}

/* The program of a case: the sample at grid point (x, y) runs from -0.75
 * to 1.63 on U and V, and W (3D) runs over the grid's 64 points from -0.7
 * to 1.7; linear cases land between texel centres. Compare cases read four
 * references (a gather one): one inside [0, 1], one below, one above and
 * one that follows the texels. */
std::string programOf(const Case &c) {
    const bool depth = c.format->kind == Kind::Depth;
    const char *p = c.format->kind == Kind::Sint ? "i" : c.format->kind == Kind::Uint ? "u" : "";
    const std::string dim = c.threeD ? "3D" : "2D";
    const std::string type = std::string(c.compare ? "sampler" + dim + "Shadow" : "sampler" + dim);
    const std::string result = std::string(depth ? "" : p) + "vec4";
    std::ostringstream s;
    s << "#version 450\n";
    if (!c.fragment)
        s << "layout(local_size_x = " << kGrid << ", local_size_y = " << kGrid << ") in;\n";
    if (c.separate)
        s << "layout(binding = 0) uniform " << p << "texture" << dim << " t;\n"
          << "layout(binding = 2) uniform sampler" << (c.compare ? "Shadow" : "") << " s;\n"
          << "#define TEX " << p << type << "(t, s)\n";
    else
        s << "layout(binding = 0) uniform " << p << type << " t;\n"
          << "#define TEX t\n";
    s << "layout(std430, binding = 1) buffer Out { " << result << " v[]; } o;\n";
    /* Through a function: the texture (or the image and the sampler) as
     * parameters. */
    const std::string coordType = c.threeD ? "vec3" : "vec2";
    if (c.form == Form::Pair) {
        s << "layout(binding = 3) uniform " << p << type << " u;\n"
          << result << " fetch(" << p << type << " tt, " << coordType
          << " a) {\n  return textureLod(tt, a, 0.0);\n}\n";
    }
    if (c.form == Form::Function) {
        const std::string at = c.compare ? (c.threeD ? "vec4" : "vec3") : coordType;
        const std::string value = c.compare ? "float" : result;
        if (c.separate)
            s << value << " fetch(" << p << "texture" << dim << " tt, sampler"
              << (c.compare ? "Shadow" : "") << " ss, " << at << " a) {\n  return textureLod(" << p
              << type << "(tt, ss), a, 0.0);\n}\n#define FETCH(a) fetch(t, s, a)\n";
        else
            s << value << " fetch(" << p << type << " tt, " << at
              << " a) {\n  return textureLod(tt, a, 0.0);\n}\n#define FETCH(a) fetch(t, a)\n";
    }
    s << "void main() {\n  ivec2 i = ivec2("
      << (c.fragment ? "gl_FragCoord.xy" : "gl_GlobalInvocationID.xy") << ");\n"
      << "  vec2 uv = (vec2(i) + vec2(0.5)) * 0.3 - vec2(0.75)"
      << (c.filter == VK_FILTER_LINEAR ? " + vec2(0.037, 0.071)" : "") << ";\n";
    if (c.threeD)
        s << "  float w = float(i.y * " << kGrid << " + i.x) / 63.0 * 2.4 - 0.7;\n"
          << "  vec3 at = vec3(uv.x * 0.5 + 0.25, uv.y * 0.5 + 0.25, w);\n";
    else
        s << "  vec2 at = uv;\n";
    s << "  float q = 1.5 + 0.25 * uv.y;\n";
    const std::string offset = c.threeD ? "ivec3(1, -1, 1)" : "ivec2(1, -1)";
    /* One read of the case's form at reference ref (compare cases). */
    auto read = [&](const std::string &ref) {
        const std::string a = c.compare ? (c.threeD ? "vec4(at, " : "vec3(at, ") + ref + ")" : "at";
        switch (c.form) {
        case Form::Lod:
            return "textureLod(TEX, " + a + ", 0.0)";
        case Form::Gather:
            return c.compare ? "textureGather(TEX, at, " + ref + ")"
                             : std::string("textureGather(TEX, at, 1)");
        case Form::Projective:
            return c.compare ? "textureProjLod(TEX, vec4(at * q, (" + ref + ") * q, q), 0.0)"
                             : "textureProjLod(TEX, " + std::string(c.threeD ? "vec4" : "vec3") +
                                   "(at * q, q), 0.0)";
        case Form::Offset:
            return "textureLodOffset(TEX, " + a + ", 0.0, " + offset + ")";
        case Form::Function:
            return "FETCH(" + a + ")";
        case Form::Levels:
            return "textureLod(TEX, " + a + ", 1.4)";
        case Form::Pair:
            return std::string("fetch(t, at) + fetch(u, at.yx)");
        }
        return std::string();
    };
    s << "  o.v[i.y * " << kGrid << " + i.x] = ";
    if (c.compare && c.form != Form::Gather)
        s << "vec4(" << read("0.5") << ", " << read("-0.25") << ", " << read("1.25") << ", "
          << read("fract(uv.x * 1.7)") << ");\n";
    else
        s << read("0.5") << ";\n";
    s << "}\n";
    return s.str();
}

/* Random texels of the format; depth texels hold depths in [0, 1] (24-bit
 * depth under an unused byte). */
std::vector<uint8_t> texelsOf(const Format &f, uint32_t count, uint32_t seed) {
    icdtest::Lcg rng{seed};
    std::vector<uint8_t> out = rng.bytes(static_cast<size_t>(f.bytes) * count);
    for (size_t at = 0; at + 4 <= out.size() && f.bytes == 4; at += 4) {
        float v = 0;
        uint32_t w = 0;
        switch (f.format) {
        case VK_FORMAT_R32_SFLOAT:
            v = static_cast<float>(static_cast<int32_t>(rng.next() % 20000) - 10000) / 97.0f;
            std::memcpy(&out[at], &v, 4);
            break;
        case VK_FORMAT_D32_SFLOAT:
            v = static_cast<float>(rng.next() % 65536) / 65535.0f;
            std::memcpy(&out[at], &v, 4);
            break;
        case VK_FORMAT_X8_D24_UNORM_PACK32:
            std::memcpy(&w, &out[at], 4);
            w &= 0x00FFFFFFu;
            std::memcpy(&out[at], &w, 4);
            break;
        case VK_FORMAT_R16G16_SFLOAT: /* exponents below the largest: finite */
            std::memcpy(&w, &out[at], 4);
            w &= ~(0x4000u | 0x40000000u);
            std::memcpy(&out[at], &w, 4);
            break;
        default:
            break;
        }
    }
    return out;
}

class BorderJudge : public icdtest::StoringJudge,
                    public ::testing::WithParamInterface<std::pair<size_t, size_t>> {
  protected:
    void SetUp() override {
        kal_gpu_testctl_reset();
        LoaderJudge::SetUp();
    }

    /* What one run leaves: the 64 results and what the queue said. */
    struct Result {
        std::vector<uint8_t> bytes;
        VkResult waited = VK_ERROR_UNKNOWN;
    };

    Result run(const Gpu &g, const Case &c) {
        Result r;
        const VkDevice d = g.device;
        const Format &f = *c.format;
        const bool depth = f.kind == Kind::Depth;
        const VkImageAspectFlags aspect =
            depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
        const uint32_t layers = c.threeD ? kTexels : 1u;
        /* Levels of 4 x 4, 2 x 2 and 1 x 1 texels (2D), one after another. */
        const uint32_t levels = c.form == Form::Levels ? 3u : 1u;
        uint32_t count = 0;
        for (uint32_t l = 0; l < levels; ++l)
            count += (kTexels >> l) * (kTexels >> l) * layers;
        const std::vector<uint8_t> texels = texelsOf(f, count, 0xB0D3 + f.format);
        const VkDeviceSize resultBytes = 16u * kGrid * kGrid;
        HostBuffer source = filledBuffer(g, texels.data(), texels.size(), 0);
        HostBuffer result = hostBuffer(g, resultBytes, 0, 0xEE, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

        VkImageCreateInfo ci =
            drawkit::imageInfo2D(f.format, kTexels, kTexels,
                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
        if (c.threeD) {
            ci.imageType = VK_IMAGE_TYPE_3D;
            ci.extent.depth = kTexels;
        }
        ci.mipLevels = levels;
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        const VkImage image = boundImage(g, ci, &imageMemory);
        VkImageView view = VK_NULL_HANDLE;
        if (image != VK_NULL_HANDLE) {
            EXPECT_EQ(drawkit::createView(kit(g), image,
                                          c.threeD ? VK_IMAGE_VIEW_TYPE_3D : VK_IMAGE_VIEW_TYPE_2D,
                                          f.format, {aspect, 0, levels, 0, 1}, &view),
                      VK_SUCCESS);
        }

        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.magFilter = si.minFilter = c.filter;
        si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si.addressModeU = (c.axes & kU) ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER : c.other;
        si.addressModeV = (c.axes & kV) ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER : c.other;
        si.addressModeW = (c.axes & kW) ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER : c.other;
        si.borderColor = c.border;
        si.compareEnable = c.compare ? VK_TRUE : VK_FALSE;
        si.compareOp = c.op;
        si.maxLod = static_cast<float>(levels - 1);
        VkSampler sampler = VK_NULL_HANDLE, edge = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(d, &si, nullptr, &sampler),
                  VK_SUCCESS);
        /* The second texture of a pair: the view clamped to the edge. */
        if (c.form == Form::Pair) {
            VkSamplerCreateInfo ei = si;
            ei.addressModeU = ei.addressModeV = ei.addressModeW =
                VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(d, &ei, nullptr, &edge),
                      VK_SUCCESS);
        }

        const VkShaderStageFlags stages =
            VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0,
             c.separate ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                        : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
             1, stages, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr}};
        if (c.separate)
            bindings.push_back({2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, stages, nullptr});
        if (c.form == Form::Pair)
            bindings.push_back({3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, stages, nullptr});
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g, bindings, &setLayout, &pool);
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});
        ReadingProgram program = readingProgram(g, programOf(c), c.fragment, layout, kGrid, kGrid);
        const bool made = view != VK_NULL_HANDLE && sampler != VK_NULL_HANDLE &&
                          set != VK_NULL_HANDLE && program.pipeline != VK_NULL_HANDLE;
        if (made) {
            const VkDescriptorImageInfo imageInfo{c.separate ? VK_NULL_HANDLE : sampler, view,
                                                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            const VkDescriptorImageInfo samplerInfo{sampler, VK_NULL_HANDLE,
                                                    VK_IMAGE_LAYOUT_UNDEFINED};
            const VkDescriptorBufferInfo out{result.buffer, 0, VK_WHOLE_SIZE};
            drawkit::writeDescriptor(kit(g), set, 0,
                                     c.separate ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                                : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                     &imageInfo, nullptr);
            drawkit::writeDescriptor(kit(g), set, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr,
                                     &out);
            if (c.separate)
                drawkit::writeDescriptor(kit(g), set, 2, VK_DESCRIPTOR_TYPE_SAMPLER, &samplerInfo,
                                         nullptr);
            const VkDescriptorImageInfo edgeInfo{edge, view,
                                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            if (c.form == Form::Pair)
                drawkit::writeDescriptor(kit(g), set, 3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                         &edgeInfo, nullptr);

            VkCommandBuffer cb = beginOne(g);
            const VkImageSubresourceRange range{aspect, 0, levels, 0, 1};
            barrierAll(cb, drawkit::layoutBarrier(image, range, VK_IMAGE_LAYOUT_UNDEFINED,
                                                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                  VK_ACCESS_TRANSFER_WRITE_BIT));
            std::vector<VkBufferImageCopy> regions(levels);
            VkDeviceSize at = 0;
            for (uint32_t l = 0; l < levels; ++l) {
                regions[l].bufferOffset = at;
                regions[l].imageSubresource = {aspect, l, 0, 1};
                regions[l].imageExtent = {kTexels >> l, kTexels >> l, layers};
                at += VkDeviceSize{f.bytes} * (kTexels >> l) * (kTexels >> l) * layers;
            }
            fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                cb, source.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, levels,
                regions.data());
            barrierAll(cb, drawkit::layoutBarrier(
                               image, range, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                               VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT));
            recordReading(cb, program, layout, set);
            VkMemoryBarrier toHost{};
            toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost,
                0, nullptr, 0, nullptr);
            r.waited = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
            if (r.waited == VK_SUCCESS) {
                VkSubmitInfo submit{};
                submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
                submit.commandBufferCount = 1;
                submit.pCommandBuffers = &cb;
                r.waited =
                    fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &submit, VK_NULL_HANDLE);
                if (r.waited == VK_SUCCESS)
                    r.waited = fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue);
            }
            if (r.waited == VK_SUCCESS)
                r.bytes = bytesOf(result, resultBytes);
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(d, g.pool, 1, &cb);
        }
        if (r.waited == VK_ERROR_DEVICE_LOST)
            deviceLost = true;
        release(g, program);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, setLayout, nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(d, sampler, nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(d, edge, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(d, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(d, imageMemory, nullptr);
        release(g, source);
        release(g, result);
        return r;
    }

    /* Whether both devices sample the format as the case needs. */
    bool offered(const Case &c) {
        const VkFormatFeatureFlags need =
            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
            (c.filter == VK_FILTER_LINEAR
                 ? VkFormatFeatureFlags{VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT}
                 : VkFormatFeatureFlags{0});
        for (const Gpu *g : {&ours, &lavapipe}) {
            VkFormatProperties p{};
            fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
                g->pd, c.format->format, &p);
            if ((p.optimalTilingFeatures & need) != need)
                return false;
            if (c.threeD) {
                VkImageFormatProperties ip{};
                if (fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
                        "vkGetPhysicalDeviceImageFormatProperties")(
                        g->pd, c.format->format, VK_IMAGE_TYPE_3D, VK_IMAGE_TILING_OPTIMAL,
                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, 0,
                        &ip) != VK_SUCCESS)
                    return false;
            }
        }
        return true;
    }

    /* Whether a float read is lavapipe's: exactly, except for linear
     * filtering, where the program may add the border's part of the
     * footprint (see the top of the file): within float rounding. */
    static bool agrees(const Case &c, float mine, float theirs) {
        if (mine == theirs)
            return true;
        constexpr float kRounding = 1e-5f;
        return c.filter == VK_FILTER_LINEAR &&
               std::fabs(mine - theirs) <= kRounding * std::max(1.0f, std::fabs(theirs));
    }

    /* Runs the case on both devices and compares what they read; false
     * when one of them does not offer what it needs. */
    bool judge(const Case &c) {
        SCOPED_TRACE(nameOf(c));
        if (!offered(c))
            return false;
        const size_t refused = kal_shader_core_testctl_refused_draws();
        const Result mine = run(ours, c);
        const Result theirs = run(lavapipe, c);
        EXPECT_EQ(theirs.waited, VK_SUCCESS);
        if (theirs.waited != VK_SUCCESS)
            return true;
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refused)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        EXPECT_EQ(mine.waited, VK_SUCCESS);
        if (mine.waited != VK_SUCCESS) {
            if (mine.waited == VK_ERROR_DEVICE_LOST)
                reopen(&features);
            return true;
        }
        EXPECT_EQ(mine.bytes.size(), theirs.bytes.size());
        if (mine.bytes.size() != theirs.bytes.size())
            return true;
        const bool integer = c.format->kind == Kind::Sint || c.format->kind == Kind::Uint;
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < mine.bytes.size(); i += 4) {
            bool same = std::memcmp(&mine.bytes[i], &theirs.bytes[i], 4) == 0;
            if (!same && !integer) {
                float a = 0, b = 0;
                std::memcpy(&a, &mine.bytes[i], 4);
                std::memcpy(&b, &theirs.bytes[i], 4);
                same = agrees(c, a, b);
            }
            if (!same && differ++ == 0)
                first = i / 4;
        }
        EXPECT_EQ(differ, 0u) << "values differ from lavapipe's, the first at sample " << first / 4
                              << " component " << first % 4 << ": " << valueAt(mine, c, first)
                              << " against " << valueAt(theirs, c, first);
        return true;
    }

    static std::string valueAt(const Result &r, const Case &c, size_t word) {
        uint32_t w = 0;
        std::memcpy(&w, &r.bytes[word * 4], 4);
        float f = 0;
        std::memcpy(&f, &w, 4);
        const bool integer = c.format->kind == Kind::Sint || c.format->kind == Kind::Uint;
        return integer ? std::to_string(static_cast<int32_t>(w)) : std::to_string(f);
    }
};

/* Rows of the older generations (6, 4: varno3 and varno2), whose texture
 * units have no border colour: the program adds it. */
bool programAddsBorder() {
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    const int r = row != nullptr ? std::atoi(row) : 0;
    return r == 6 || r == 4;
}

/* Linear filtering over a view of several levels, whose footprint's level
 * is the texture unit's: where the program adds the border colour it
 * cannot, and the draw or dispatch is refused when the command buffer ends,
 * with the reason printed; elsewhere the samples agree with lavapipe. A
 * transparent black border of a four-component view is the units' own and
 * needs nothing of the program: it agrees with lavapipe on every row. */
TEST_F(BorderJudge, WhatTheProgramCannotAddIsRefusedWithItsReason) {
    for (const VkBorderColor border :
         {VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK})
        for (const bool fragment : {false, true}) {
            Case c{};
            c.format = &kColourFormats[0];
            c.border = border;
            c.filter = VK_FILTER_LINEAR;
            c.axes = kU;
            c.other = VK_SAMPLER_ADDRESS_MODE_REPEAT;
            c.fragment = fragment;
            c.form = Form::Levels;
            SCOPED_TRACE(nameOf(c));
            if (!programAddsBorder() || border == VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK) {
                EXPECT_TRUE(judge(c));
                continue;
            }
            kal_testctl_capture_print(1);
            kal_testctl_clear_printed();
            const Result mine = run(ours, c);
            char *printed = kal_testctl_printed_text();
            const std::string text = printed != nullptr ? printed : "";
            std::free(printed);
            kal_testctl_capture_print(0);
            EXPECT_EQ(mine.waited, VK_ERROR_INCOMPATIBLE_DRIVER) << "from vkEndCommandBuffer";
            EXPECT_NE(text.find("with linear filtering of a view of several levels"),
                      std::string::npos)
                << text;
        }
}

/* The cases in blocks of twelve: a block starts both devices once. */
constexpr size_t kBlock = 12;
std::vector<std::pair<size_t, size_t>> blocks() {
    std::vector<std::pair<size_t, size_t>> out;
    const size_t n = allCases().size();
    for (size_t at = 0; at < n; at += kBlock)
        out.emplace_back(at, std::min(n, at + kBlock));
    return out;
}

TEST_P(BorderJudge, SamplesAgreeWithLavapipe) {
    size_t judged = 0;
    for (size_t i = GetParam().first; i < GetParam().second; ++i)
        judged += judge(allCases()[i]) ? 1u : 0u;
    EXPECT_GT(judged, 0u) << "no case of the block is offered by both devices";
}

INSTANTIATE_TEST_SUITE_P(Cases, BorderJudge, ::testing::ValuesIn(blocks()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>> &i) {
                             return "From_" + std::to_string(i.param.first);
                         });

} // namespace
