// Details of how compute programs read images, through the Vulkan loader
// under the Khronos validation layer, on this driver (the chip row
// KAL_GPU_CHIP_ROW names) and on lavapipe, the judge, side by side:
// component mappings that read one channel or constants, storage images of
// linear tiling, a texel fetch through a combined image sampler kept in a
// function variable (SPIR-V assembly), samples at unnormalized coordinates
// (clamped to the edge and to the border), and storage images of array and
// 3D types (written with and without a format). Every case reads random
// texels and writes what it reads (and, for storage images, a second
// image) to host memory; both devices must leave the same bytes. A case
// runs on the rows whose device offers what it needs, as lavapipe does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

/* How binding 0 is read: a combined image sampler, or a storage image
 * (read, and written into a second image at binding 2) declared with its
 * format or without one. */
enum class Access { Sampled, Storage, Formatless };
/* How random texels are made finite: raw bytes, or 32-bit floats. */
enum class Fill { Raw, Single };

// Plain data that cases() fills in and the fixture reads. It owns no text: its pointers refer to
// literals or to the static strings in cases(), so copies of a case are cheap and stay valid.
// Fields a case does not set are zero, because cases() starts from a value-initialized object.
struct Case {
    const char *name;
    VkFormat format;
    // Must match the format by hand. Both the random texels and the buffer offsets of the upload
    // are computed from it, and nothing derives it from the format.
    uint32_t bytes; /* a texel */
    Fill fill;
    VkImageType type;
    VkImageViewType viewType;
    // The extent is that of level 0, and level l is max(1, extent >> l). Layers keep their number
    // on every level.
    uint32_t w, h, d, layers, levels;
    VkImageTiling tiling;
    Access access;
    /* The sampler (sampled cases). */
    VkFilter filter;
    VkSamplerMipmapMode mipmap;
    VkSamplerAddressMode u, v;
    // An integer format needs one of the INT colours and a float or normalized format one of the
    // FLOAT colours.
    VkBorderColor border;
    // Also makes programOf put the coordinates "at" ahead of the body. Vulkan restricts such a
    // sampler: both filters equal, nearest level selection, levels of detail fixed at 0 and
    // clamping to the edge or border, which the zero maxLod and the defaults of cases() satisfy.
    bool unnormalized;
    // Zero keeps sampling on the first level of the view. Cases with several levels have to raise
    // it, or the sampler would clamp before the view does.
    float maxLod;
    /* The view: its component mapping, its first level and, when set
     * (not negative), its minimum level of detail. */
    VkComponentMapping components;
    // Levels below it exist in the image but not in the view: the image gets levels + baseLevel
    // levels.
    uint32_t baseLevel;
    float minLod;
    /* The body of main: the storage buffer o.v[] of kResults uvec4 is
     * written from the texture t (binding 0) or the image a (binding 0)
     * into the image b (binding 2); the declarations come from the case. */
    const char *declarations;
    // Runs after the index i (and "at", with unnormalized coordinates) has been declared by
    // programOf, so it must not declare them again. It stays null when the case has an assembly
    // module.
    const char *body;
    /* Instead, a module in SPIR-V assembly (spirv-as, for Vulkan 1.0) of
     * the same interface. */
    const char *assembly = nullptr;
    /* A fragment program over kGrid x kGrid pixels instead of compute. */
    bool fragment = false;
    /* Push constants of 128 bytes, the largest range of every row, for
     * every graphics and compute stage: word k is 0x9E3779B9 x (k + 1). */
    bool push = false;
};

// Must stay kGrid squared and equal to the LocalSize of the assembly module: each invocation or
// pixel writes element i of the results, 64 x 16 = 1,024 bytes in all.
constexpr uint32_t kResults = 64; /* one invocation (or pixel of kGrid x kGrid) each */
constexpr uint32_t kGrid = 8;
constexpr VkComponentMapping kIdentity = {
    VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
    VK_COMPONENT_SWIZZLE_IDENTITY};
// One channel repeated: each of the four results is the texel's red.
constexpr VkComponentMapping kRed = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R,
                                     VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R};
constexpr VkComponentMapping kOnes = {VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ONE,
                                      VK_COMPONENT_SWIZZLE_ONE, VK_COMPONENT_SWIZZLE_ONE};
// A texel (r, g, b, a) reads as (g, 0, r, 1). On a format with red alone the missing green reads
// as 0, which gives (0, 0, r, 1).
constexpr VkComponentMapping kMixed = {VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_ZERO,
                                       VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_ONE};

/* Samples of a 2D texture at unnormalized coordinates from 3 texels before
 * it to 3 past it, between texel centres and on texel edges. */
const char *kUnnormalized2D = "  uint i = INDEX;\n"
                              "  vec2 at = vec2(float(i % 8u) * 1.75 - 3.0 + float(i / 8u) * "
                              "0.0625, float(i / 8u) * 1.5 - 2.25);\n";
/* texelFetch(t, ivec2(i % 8, i / 8), 0) into o.v[i] as bits, the sampled
 * image stored to a variable of the function and loaded from it. */
const char *kFetchThroughLocal = R"(OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint GLCompute %main "main" %index
OpExecutionMode %main LocalSize 64 1 1
OpDecorate %index BuiltIn LocalInvocationIndex
OpDecorate %rta ArrayStride 16
OpMemberDecorate %Out 0 Offset 0
OpDecorate %Out BufferBlock
OpDecorate %o DescriptorSet 0
OpDecorate %o Binding 1
OpDecorate %t DescriptorSet 0
OpDecorate %t Binding 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%uint = OpTypeInt 32 0
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%pIn = OpTypePointer Input %uint
%index = OpVariable %pIn Input
%v4uint = OpTypeVector %uint 4
%rta = OpTypeRuntimeArray %v4uint
%Out = OpTypeStruct %rta
%pOut = OpTypePointer Uniform %Out
%o = OpVariable %pOut Uniform
%int0 = OpConstant %int 0
%image = OpTypeImage %float 2D 0 0 0 1 Unknown
%sampled = OpTypeSampledImage %image
%pConst = OpTypePointer UniformConstant %sampled
%t = OpVariable %pConst UniformConstant
%pLocal = OpTypePointer Function %sampled
%u8 = OpConstant %uint 8
%v2int = OpTypeVector %int 2
%v4float = OpTypeVector %float 4
%pElem = OpTypePointer Uniform %v4uint
%main = OpFunction %void None %fn
%entry = OpLabel
%local = OpVariable %pLocal Function
%i = OpLoad %uint %index
%loaded = OpLoad %sampled %t
OpStore %local %loaded
%again = OpLoad %sampled %local
%x = OpUMod %uint %i %u8
%y = OpUDiv %uint %i %u8
%sx = OpBitcast %int %x
%sy = OpBitcast %int %y
%at = OpCompositeConstruct %v2int %sx %sy
%img = OpImage %image %again
%texel = OpImageFetch %v4float %img %at Lod %int0
%bits = OpBitcast %v4uint %texel
%dst = OpAccessChain %pElem %o %int0 %i
OpStore %dst %bits
OpReturn
OpFunctionEnd
)";

/* The module of the assembly, assembled by spirv-as and accepted by
 * spirv-val for Vulkan 1.0; empty otherwise (a missing tool fails the
 * case). */
std::vector<uint32_t> assembled(const char *text) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // files. Within a process the name can be used again, since the files are removed before the
    // function returns.
    const std::string base = ::testing::TempDir() + "sampling" + std::to_string(getpid());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the assembler opens the file.
    std::ofstream(base + ".spvasm") << text;
    // The validator runs only if the assembler succeeded, and the exit status is 0 only if both
    // did.
    const bool made = std::system(("spirv-as --target-env vulkan1.0 -o " + base + ".spv " + base +
                                   ".spvasm && spirv-val --target-env vulkan1.0 " + base + ".spv")
                                      .c_str()) == 0;
    // If the assembler wrote no module, the stream fails to open and the string stays empty, which
    // needs no case of its own.
    std::ifstream in(base + ".spv", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((base + ".spv").c_str());
    std::remove((base + ".spvasm").c_str());
    // Sized by success and not by the file alone: a module that was assembled but then rejected by
    // the validator leaves a file behind, and its words must not be returned. SPIR-V is a stream
    // of 32-bit words, hence the division by 4.
    std::vector<uint32_t> words(made ? bytes.size() / 4 : 0);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!words.empty())
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Builds the list in a fixed order, and the position of a case is its identity: the test
// parameters are index ranges into this list. It yields 4 unnormalized, 9 mapping, 2 push
// constant, 1 assembly, 12 minimum level and 8 storage cases, 36 in all. Inserting a case in the
// middle moves the later ones to other indices and possibly into another block.
std::vector<Case> cases() {
    std::vector<Case> out;
    Case c{};
    c.fill = Fill::Raw;
    c.type = VK_IMAGE_TYPE_2D;
    c.viewType = VK_IMAGE_VIEW_TYPE_2D;
    c.w = 8;
    c.h = 8;
    c.d = 1;
    c.layers = 1;
    c.levels = 1;
    c.tiling = VK_IMAGE_TILING_OPTIMAL;
    c.access = Access::Sampled;
    c.filter = VK_FILTER_NEAREST;
    c.mipmap = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    c.u = c.v = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    c.border = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    c.components = kIdentity;
    // Negative means no minimum. Zero would count as one, since the tests for it are ">= 0".
    c.minLod = -1.0f;
    // The starting point of the later groups. It is copied before the unnormalized cases change c,
    // so that none of their settings leaks into the rest.
    const Case plain = c;

    /* Unnormalized coordinates. */
    c.name = "unnormalized R32_UINT, U clamped to the border";
    // The four cases of this group build on each other: push_back copies c as it stands, and what
    // follows changes just the differences. The second case, for instance, keeps the format,
    // declarations and body of the first, so reordering them changes what they test.
    c.format = VK_FORMAT_R32_UINT;
    c.bytes = 4;
    c.unnormalized = true;
    c.u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    // The texture is read through a usampler2D, so the border has to be an integer colour. White
    // on U here and black on V in the next case make a border fetch distinguishable from a clamp
    // to the edge.
    c.border = VK_BORDER_COLOR_INT_OPAQUE_WHITE;
    c.declarations = "layout(binding = 0) uniform usampler2D t;\n";
    c.body = "  o.v[i] = textureLod(t, at, 0.0);\n";
    out.push_back(c);
    c.name = "unnormalized R32_UINT, V clamped to the border";
    c.u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    c.v = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    c.border = VK_BORDER_COLOR_INT_TRANSPARENT_BLACK;
    out.push_back(c);
    c.name = "unnormalized R5G5B5A1_UNORM, nearest";
    c.format = VK_FORMAT_R5G5B5A1_UNORM_PACK16;
    c.bytes = 2;
    // Takes back the border of the case before; U already went back to the edge there.
    c.v = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    c.declarations = "layout(binding = 0) uniform sampler2D t;\n";
    c.body = "  o.v[i] = floatBitsToUint(textureLod(t, at, 0.0));\n";
    out.push_back(c);
    c.name = "unnormalized R8G8B8A8_UNORM, linear, U clamped to the border";
    c.format = VK_FORMAT_R8G8B8A8_UNORM;
    c.bytes = 4;
    c.filter = VK_FILTER_LINEAR;
    c.u = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    c.border = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    // The one case with both linear filtering and a border, and so the one for which judge()
    // allows a rounding difference because of its address modes.
    out.push_back(c);

    /* Component mappings of one channel and of constants. */
    struct Mapping {
        const char *name;
        VkFormat format;
        uint32_t bytes;
        Fill fill;
        const char *sampler;
    };
    const Mapping kMappings[] = {
        {"R32_SFLOAT", VK_FORMAT_R32_SFLOAT, 4, Fill::Single, "sampler2D"},
        {"R32G32_SFLOAT", VK_FORMAT_R32G32_SFLOAT, 8, Fill::Single, "sampler2D"},
        {"R8G8_UINT", VK_FORMAT_R8G8_UINT, 2, Fill::Raw, "usampler2D"},
    };
    /* The texts the cases point to, kept for the process. */
    static std::deque<std::string> texts;
    /* Each mapping read by a plain sample (implicit levels of detail in
     * fragment programs), a texel fetch and gathers of two components, the
     * results' bits mixed. */
    bool fragment = false;
    // The flag flips with each of the nine cases, and three mappings a format is an odd number. So
    // rrrr runs as compute, fragment, compute over the three formats and oooo as fragment,
    // compute, fragment: each mapping and each format meets both kinds of program.
    for (const Mapping &m : kMappings)
        for (const VkComponentMapping &map : {kRed, kOnes, kMixed}) {
            c = plain;
            c.fragment = fragment;
            fragment = !fragment;
            // The case keeps a bare c_str() pointer. A deque does not move its elements when it
            // grows at the end, so earlier pointers stay valid; a vector would move short strings,
            // whose characters lie inside the string object.
            texts.push_back(std::string("component mapping ") +
                            (map.r == VK_COMPONENT_SWIZZLE_R     ? "rrrr"
                             : map.r == VK_COMPONENT_SWIZZLE_ONE ? "oooo"
                                                                 : "gzro") +
                            " of " + m.name);
            c.name = texts.back().c_str();
            c.format = m.format;
            c.bytes = m.bytes;
            c.fill = m.fill;
            c.components = map;
            texts.push_back(std::string("layout(binding = 0) uniform ") + m.sampler + " t;\n");
            c.declarations = texts.back().c_str();
            // An unsigned sampler already returns uvec4. The float results have to be turned into
            // their bits before they can be combined with exclusive or.
            const std::string conv = m.sampler[0] == 'u' ? "" : "floatBitsToUint";
            // A compute program has no implicit derivatives to choose a level from, so it names
            // level 0.
            const std::string plainRead = c.fragment ? "texture(t, at)" : "textureLod(t, at, 0.0)";
            // At a texel's centre the nearest sample equals the fetch, and the swizzle keeps the
            // two from cancelling where channels differ. Under oooo all four terms are equal and
            // the result is 0, so one wrong read still sets bits. The offset 0.0625 is half a
            // texel of 8: p.x = 2 gives 2.5 / 8 + 0.5 / 8 = 3 / 8, the edge between texels 2 and
            // 3, so that gather's footprint does not hang on rounding.
            texts.push_back("  ivec2 p = ivec2(i % 8u, i / 8u);\n"
                            "  vec2 at = (vec2(p) + 0.5) / 8.0;\n"
                            "  o.v[i] = " +
                            conv + "(" + plainRead + ") ^ " + conv +
                            "(texelFetch(t, p, 0)).wzyx ^ " + conv +
                            "(textureGather(t, at + 0.0625, 1)) ^ " + conv +
                            "(textureGather(t, at, 3)).yxwz;\n");
            c.body = texts.back().c_str();
            out.push_back(c);
        }

    /* Push constants of the largest range: fragment and compute programs
     * read every word. */
    for (const bool fragment : {false, true}) {
        c = plain;
        c.name = fragment ? "push constants of the largest range, fragment program"
                          : "push constants of the largest range, compute program";
        c.format = VK_FORMAT_R8G8B8A8_UNORM;
        c.bytes = 4;
        c.fragment = fragment;
        c.push = true;
        // Eight uvec4 are the 128 bytes that run() pushes, 32 words. The texture stays declared
        // because the descriptor set is built the same way for all sampled cases.
        c.declarations = "layout(binding = 0) uniform sampler2D t;\n"
                         "layout(push_constant) uniform P { uvec4 v[8]; } pc;\n";
        // In GLSL "+" binds tighter than "^", so i is added to the second operand alone.
        // Invocation 0 combines word 0 with word 31 in its x: 0x9E3779B9 ^ 0xC6EF3720 =
        // 0x58D84E99. As i % 8 takes all eight values, each word is read.
        c.body = "  o.v[i] = pc.v[i % 8u] ^ pc.v[7u - i % 8u].wzyx + uvec4(i);\n";
        out.push_back(c);
    }

    /* A texel fetch through a combined image sampler that the program
     * keeps in a variable of its function. */
    c = plain;
    c.name = "spirv: texel fetch through a combined image sampler in a function variable";
    c.format = VK_FORMAT_R8G8B8A8_UNORM;
    c.bytes = 4;
    // Declarations and body stay null, which is allowed because run() does not call programOf for
    // a case with assembly.
    c.assembly = kFetchThroughLocal;
    out.push_back(c);

    /* A view's minimum level of detail on 2D, 3D and cube textures of four
     * levels: levels of detail from gradients from -1 to 2.5, nearest and
     * linear filtering and level selection. */
    struct MinLod {
        const char *name;
        VkImageType type;
        VkImageViewType viewType;
        uint32_t d, layers;
        const char *sampler;
        const char *body;
    };
    // The gradient g is 2^(k/2 - 1) / 8 of a texture 8 texels wide, hence 2^(k/2 - 1) texels, a
    // level of detail of k/2 - 1: from -1 at k = 0 to 2.5 at k = 7. The second gradient is half as
    // long and does not decide the level. In the cube, the directions of even i have a major axis
    // of 4, so a gradient g spans g / 8 of a face: the division by 8 comes from the projection.
    const MinLod kMinLods[] = {
        {"2D", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D, 1, 1, "sampler2D",
         "  vec2 at = vec2(float(i % 8u) + 0.3, float(i / 8u) + 0.6) / 8.0;\n"
         "  float g = exp2(float(i % 8u) * 0.5 - 1.0) / 8.0;\n"
         "  o.v[i] = floatBitsToUint(textureGrad(t, at, vec2(g, 0.0), vec2(0.0, g * 0.5)));\n"},
        {"3D", VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, 8, 1, "sampler3D",
         "  vec3 at = vec3(float(i % 8u) + 0.3, float(i / 8u) + 0.6, float(i % 5u) + 0.2) / 8.0;\n"
         "  float g = exp2(float(i % 8u) * 0.5 - 1.0) / 8.0;\n"
         "  o.v[i] = floatBitsToUint(textureGrad(t, at, vec3(g, 0.0, 0.0), "
         "vec3(0.0, g * 0.5, 0.0)));\n"},
        {"cube", VK_IMAGE_TYPE_2D, VK_IMAGE_VIEW_TYPE_CUBE, 1, 6, "samplerCube",
         "  vec3 at = vec3(float(i % 8u) - 3.4, float(i / 8u) - 3.7, i % 3u == 0u ? 4.0 : -4.0);\n"
         "  at = i % 2u == 0u ? at : at.zxy;\n"
         "  float g = exp2(float(i / 8u) * 0.5 - 1.0);\n"
         "  o.v[i] = floatBitsToUint(textureGrad(t, at, vec3(g, 0.0, 0.0), "
         "vec3(0.0, g * 0.5, 0.0)));\n"},
    };
    // Three shapes by two filters by two minimums, 12 cases. The minimums are whole numbers below
    // the four levels, which the replacement used for lavapipe (minLodAsBase) relies on.
    for (const MinLod &m : kMinLods)
        for (const VkFilter filter : {VK_FILTER_NEAREST, VK_FILTER_LINEAR})
            for (const float least : {1.0f, 2.0f}) {
                c = plain;
                // The name tells just the two minimums of the loop apart; a third value would need
                // its own text here.
                texts.push_back(std::string("view minLod ") + (least == 1.0f ? "1" : "2") +
                                " of a " + m.name + " texture of 4 levels, " +
                                (filter == VK_FILTER_LINEAR ? "linear" : "nearest"));
                c.name = texts.back().c_str();
                c.format = VK_FORMAT_R8G8B8A8_UNORM;
                c.bytes = 4;
                c.type = m.type;
                c.viewType = m.viewType;
                c.d = m.d;
                c.layers = m.layers;
                // The full chain of an 8-wide texture: 8, 4, 2 and 1.
                c.levels = 4;
                c.filter = filter;
                // Linear cases also blend between two levels, so the minimum is tested on
                // fractional levels of detail as well as on whole ones.
                c.mipmap = filter == VK_FILTER_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                      : VK_SAMPLER_MIPMAP_MODE_NEAREST;
                // Far above the last level, so the sampler does not limit the range and the view's
                // minimum is what shows.
                c.maxLod = 16.0f;
                c.minLod = least;
                texts.push_back(std::string("layout(binding = 0) uniform ") + m.sampler + " t;\n");
                c.declarations = texts.back().c_str();
                c.body = m.body;
                out.push_back(c);
            }

    /* Storage images: linear tiling, arrays, and no format. */
    struct Storage {
        const char *name;
        VkFormat format;
        uint32_t bytes;
        Fill fill;
        VkImageType type;
        VkImageViewType viewType;
        uint32_t w, h, d, layers;
        VkImageTiling tiling;
        Access access;
        const char *image;  /* its GLSL type */
        const char *layout; /* its format qualifier */
        const char *prefix; /* of the result: "u", "i" or "" */
        const char *coord;  /* of invocation i */
    };
    // Each extent multiplied by its layers is 64 texels (16 x 4, 4 x 4 x 4 or 8 x 8), and each
    // coordinate expression maps the 64 invocations one to one onto them. So no two invocations
    // write the same texel of the second image, and none of its texels is left out.
    const Storage kStorage[] = {
        {"linear 1D-array R32G32_UINT", VK_FORMAT_R32G32_UINT, 8, Fill::Raw, VK_IMAGE_TYPE_1D,
         VK_IMAGE_VIEW_TYPE_1D_ARRAY, 16, 1, 1, 4, VK_IMAGE_TILING_LINEAR, Access::Storage,
         "uimage1DArray", "rg32ui", "u", "ivec2(i % 16u, i / 16u)"},
        {"linear 2D-array R32_SFLOAT", VK_FORMAT_R32_SFLOAT, 4, Fill::Single, VK_IMAGE_TYPE_2D,
         VK_IMAGE_VIEW_TYPE_2D_ARRAY, 4, 4, 1, 4, VK_IMAGE_TILING_LINEAR, Access::Storage,
         "image2DArray", "r32f", "", "ivec3(i % 4u, i / 4u % 4u, i / 16u)"},
        {"linear 2D R32_SFLOAT", VK_FORMAT_R32_SFLOAT, 4, Fill::Single, VK_IMAGE_TYPE_2D,
         VK_IMAGE_VIEW_TYPE_2D, 8, 8, 1, 1, VK_IMAGE_TILING_LINEAR, Access::Storage, "image2D",
         "r32f", "", "ivec2(i % 8u, i / 8u)"},
        {"optimal 1D-array R32G32_UINT", VK_FORMAT_R32G32_UINT, 8, Fill::Raw, VK_IMAGE_TYPE_1D,
         VK_IMAGE_VIEW_TYPE_1D_ARRAY, 16, 1, 1, 4, VK_IMAGE_TILING_OPTIMAL, Access::Storage,
         "uimage1DArray", "rg32ui", "u", "ivec2(i % 16u, i / 16u)"},
        {"formatless 1D-array R32G32B32A32_SFLOAT", VK_FORMAT_R32G32B32A32_SFLOAT, 16, Fill::Single,
         VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, 16, 1, 1, 4, VK_IMAGE_TILING_OPTIMAL,
         Access::Formatless, "image1DArray", "rgba32f", "", "ivec2(i % 16u, i / 16u)"},
        {"formatless 1D-array R8G8B8A8_UNORM", VK_FORMAT_R8G8B8A8_UNORM, 4, Fill::Raw,
         VK_IMAGE_TYPE_1D, VK_IMAGE_VIEW_TYPE_1D_ARRAY, 16, 1, 1, 4, VK_IMAGE_TILING_OPTIMAL,
         Access::Formatless, "image1DArray", "rgba8", "", "ivec2(i % 16u, i / 16u)"},
        {"formatless 3D R32_UINT", VK_FORMAT_R32_UINT, 4, Fill::Raw, VK_IMAGE_TYPE_3D,
         VK_IMAGE_VIEW_TYPE_3D, 4, 4, 4, 1, VK_IMAGE_TILING_OPTIMAL, Access::Formatless, "uimage3D",
         "r32ui", "u", "ivec3(i % 4u, i / 4u % 4u, i / 16u)"},
        {"formatless 3D R16G16B16A16_SFLOAT", VK_FORMAT_R16G16B16A16_SFLOAT, 8, Fill::Raw,
         VK_IMAGE_TYPE_3D, VK_IMAGE_VIEW_TYPE_3D, 4, 4, 4, 1, VK_IMAGE_TILING_OPTIMAL,
         Access::Formatless, "image3D", "rgba16f", "", "ivec3(i % 4u, i / 4u % 4u, i / 16u)"},
    };
    for (const Storage &s : kStorage) {
        // What the table does not name comes from the plain case: a compute program, one level and
        // the identity mapping, which Vulkan demands of a storage image view.
        c = plain;
        c.name = s.name;
        c.format = s.format;
        c.bytes = s.bytes;
        c.fill = s.fill;
        c.type = s.type;
        c.viewType = s.viewType;
        c.w = s.w;
        c.h = s.h;
        c.d = s.d;
        c.layers = s.layers;
        c.tiling = s.tiling;
        c.access = s.access;
        std::ostringstream d;
        /* Without a format, the written image. */
        const std::string q = std::string(", ") + s.layout;
        // The image that is read keeps its format even in the formatless cases, since reading
        // without one is a separate device feature that the fixture does not ask for. For the
        // formatless 3D R32_UINT case the second line becomes "layout(binding = 2) uniform
        // writeonly uimage3D b;".
        d << "layout(binding = 0" << q << ") uniform readonly " << s.image << " a;\n"
          << "layout(binding = 2" << (s.access == Access::Formatless ? "" : q)
          << ") uniform writeonly " << s.image << " b;\n";
        texts.push_back(d.str());
        c.declarations = texts.back().c_str();
        std::ostringstream b;
        // Halving a 16-bit float is exact except among its smallest values, while adding the
        // invocation's index would often have to be rounded when stored.
        const bool half = s.format == VK_FORMAT_R16G16B16A16_SFLOAT;
        // The texel goes to the results unchanged and to the second image reversed and altered, so
        // a store that merely copied, or did nothing, shows. For "linear 2D R32_SFLOAT" invocation
        // 10 loads texel (2, 1), writes its bits to o.v[10] and stores v.wzyx + 10. The unsigned
        // sum wraps at 2^32, alike on both devices.
        b << "  " << s.prefix << "vec4 v = imageLoad(a, " << s.coord << ");\n"
          << "  o.v[i] = " << (s.prefix[0] == 'u' ? "v" : "floatBitsToUint(v)") << ";\n"
          << "  imageStore(b, " << s.coord << ", v.wzyx"
          << (s.prefix[0] == 'u' ? " + uvec4(i)"
              : half             ? " * 0.5"
                                 : " + vec4(float(i))")
          << ");\n";
        texts.push_back(b.str());
        c.body = texts.back().c_str();
        out.push_back(c);
    }
    return out;
}

const std::vector<Case> &allCases() {
    // Built on the first call, so it does not depend on the order in which globals are
    // initialized. blocks() and the tests index this same list.
    static const std::vector<Case> kCases = cases();
    return kCases;
}

/* The program of a case: one workgroup of kResults invocations. */
std::string programOf(const Case &c) {
    std::ostringstream s;
    s << "#version 450\n";
    // gl_FragCoord lies on pixel centres and the conversion drops the half: pixel (3, 2) has
    // coordinates (3.5, 2.5) and index 2 x 8 + 3 = 19. Both kinds of program thus fill the same 64
    // elements.
    if (c.fragment)
        s << "#define INDEX (uint(gl_FragCoord.y) * " << kGrid << "u + uint(gl_FragCoord.x))\n";
    else
        s << "layout(local_size_x = " << kResults
          << ") in;\n#define INDEX gl_LocalInvocationIndex\n";
    // The std430 layout packs the uvec4 elements 16 bytes apart, the same stride that the assembly
    // module declares.
    s << c.declarations << "layout(std430, binding = 1) buffer Out { uvec4 v[]; } o;\n"
      << "void main() {\n";
    // Invocation 10 is column 2, row 1: x = 2 x 1.75 - 3 + 0.0625 = 0.5625 and y = 1.5 - 2.25 =
    // -0.75, which lies above the texture and takes the edge or the border according to V.
    if (c.unnormalized)
        s << kUnnormalized2D;
    else
        s << "  uint i = INDEX;\n";
    s << c.body << "}\n";
    return s.str();
}

/* Texels of every level and layer, one after another. */
uint32_t texelCount(const Case &c) {
    // An 8 x 8 texture of four levels has 64 + 16 + 4 + 1 = 85 texels, a cube of that size 6 x 85
    // = 510. The lower bound of 1 keeps a flat dimension from shifting to zero and dropping the
    // level.
    uint32_t n = 0;
    for (uint32_t l = 0; l < c.levels; ++l)
        n += std::max(1u, c.w >> l) * std::max(1u, c.h >> l) * std::max(1u, c.d >> l) * c.layers;
    return n;
}

// Lays the texels out as the upload in run() expects them: level after level without padding, with
// all layers of a level together.
std::vector<uint8_t> texelsOf(const Case &c, uint32_t seed) {
    icdtest::Lcg rng{seed};
    std::vector<uint8_t> out = rng.bytes(static_cast<size_t>(c.bytes) * texelCount(c));
    if (c.fill == Fill::Single)
        for (size_t at = 0; at + 4 <= out.size(); at += 4) {
            // Gives values from about -103.09 to 103.08 in steps of 1/97, free of NaN and
            // infinity, whose bits need not survive a shader. The cast to a signed type comes
            // before the subtraction, which would wrap below zero in an unsigned one.
            const float v =
                static_cast<float>(static_cast<int32_t>(rng.next() % 20000) - 10000) / 97.0f;
            std::memcpy(&out[at], &v, 4);
        }
    return out;
}

// The parameter is a half-open range of indices into allCases(). SetUp finds out what the devices
// offer and keeps it in the flags; offers() decides from them whether a case can run, reopenBoth()
// what each device is created with and run() how a minimum level is expressed. judge() ties these
// together for one case.
class SamplingJudge : public icdtest::StoringJudge,
                      public ::testing::WithParamInterface<std::pair<size_t, size_t>> {
  protected:
    // Linked into the creation chain by pointer in reopenBoth(), so it has to live in the fixture
    // and not in a function.
    VkPhysicalDeviceImageViewMinLodFeaturesEXT minLod{};

    SamplingJudge() {
        minLod.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT;
        minLod.minLod = VK_TRUE;
    }

    void SetUp() override {
        kal_gpu_testctl_reset();
        LoaderJudge::SetUp();
        // A fatal assertion leaves just the function it stands in, so a failed base set-up returns
        // here as usual, without devices that the lines below could query.
        if (HasFatalFailure())
            return;
        /* Both devices again with what the cases need that both offer. */
        VkPhysicalDeviceFeatures both{};
        // Starts as offered and is cleared by the first device that lacks it, through the "&=" in
        // the loop.
        both.shaderStorageImageWriteWithoutFormat = VK_TRUE;
        bool has[2] = {};
        for (const Gpu *g : {&ours, &lavapipe}) {
            VkPhysicalDeviceImageViewMinLodFeaturesEXT m{};
            m.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT;
            VkPhysicalDeviceFeatures2 f{};
            f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
            f.pNext = &m;
            fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(g->pd, &f);
            both.shaderStorageImageWriteWithoutFormat &=
                f.features.shaderStorageImageWriteWithoutFormat;
            // Both parts are needed: the extension must be listed to be enabled, and its feature
            // bit must be set to be used. A driver that does not know the structure leaves it at
            // zero.
            has[g == &lavapipe ? 1 : 0] = m.minLod == VK_TRUE && hasExtension(*g);
        }
        // Feature bits are fixed at device creation, and asking for one that a device lacks makes
        // the creation fail. That is why the devices opened by the base have to be replaced once
        // the common set is known.
        features.features.shaderStorageImageWriteWithoutFormat =
            both.shaderStorageImageWriteWithoutFormat;
        formatless = both.shaderStorageImageWriteWithoutFormat == VK_TRUE;
        // Unlike the formatless write, this does not require both devices: lavapipe can stand in
        // with a later first level, so its answer is kept apart.
        viewMinLod = has[0];
        lavapipeMinLod = has[1];
        reopenBoth();
    }

    /* Both devices again; each with the view minimum level of detail when
     * it offers it. */
    void reopenBoth() {
        // Copied anew on each call, so it carries the features as they stand; SetUp has to set
        // them first.
        withMinLod = features;
        withMinLod.pNext = &minLod;
        for (Gpu *g : {&ours, &lavapipe}) {
            // Children go before their parent: the pool belongs to the device and must not outlive
            // it.
            fn<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(g->device, g->pool, nullptr);
            fn<PFN_vkDestroyDevice>("vkDestroyDevice")(g->device, nullptr);
            // If opening fails below, the handle is null and no longer names the destroyed device.
            g->device = VK_NULL_HANDLE;
            const bool on = g == &ours ? viewMinLod : lavapipeMinLod;
            if (on)
                ASSERT_NO_FATAL_FAILURE(
                    open(g, &withMinLod, {VK_EXT_IMAGE_VIEW_MIN_LOD_EXTENSION_NAME}));
            else
                ASSERT_NO_FATAL_FAILURE(open(g, &features));
        }
    }

    /* Whether g reads a case's view minimum level of detail as the view's
     * first level instead: lavapipe without the extension. Sampling with
     * levels of detail from gradients (or implicit ones), an integer
     * minimum m on a view from level b samples what a view from level
     * b + m samples: the level of detail computed on the smaller level is
     * m less, and clamping it at 0 there is clamping at m. */
    bool minLodAsBase(const Gpu &g, const Case &c) const {
        // Devices are told apart by address, so callers have to pass the fixture's own members and
        // not copies. Example with m = 2: a level of detail of 2.5 becomes 0.5 on the view that
        // starts two levels later, which is again level 2.5; one of 0 becomes -2, is clamped to 0
        // and lands on level 2, as the minimum demands.
        return c.minLod >= 0.0f && &g == &lavapipe && !lavapipeMinLod;
    }

    VkPhysicalDeviceFeatures2 withMinLod{};
    bool lavapipeMinLod = false;
    bool formatless = false, viewMinLod = false;

    bool hasExtension(const Gpu &g) {
        uint32_t n = 0;
        auto list =
            fn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
        // The usual two calls: the first, without an array, reports the number of extensions, and
        // the second fills an array of that size.
        list(g.pd, nullptr, &n, nullptr);
        std::vector<VkExtensionProperties> all(n);
        list(g.pd, nullptr, &n, all.data());
        for (const VkExtensionProperties &e : all)
            if (std::strcmp(e.extensionName, VK_EXT_IMAGE_VIEW_MIN_LOD_EXTENSION_NAME) == 0)
                return true;
        return false;
    }

    // Used both to ask for support in offers() and to create the images in run(), so what was
    // asked about is what gets created.
    VkImageCreateInfo imageInfo(const Case &c) const {
        const bool sampled = c.access == Access::Sampled;
        // Every image is filled by a copy, and the written storage image is copied out again,
        // hence both transfer usages beside the one under test.
        VkImageCreateInfo ci = drawkit::imageInfo2D(
            c.format, c.w, c.h,
            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                (sampled ? VK_IMAGE_USAGE_SAMPLED_BIT : VK_IMAGE_USAGE_STORAGE_BIT));
        ci.imageType = c.type;
        ci.extent.depth = c.d;
        ci.arrayLayers = c.layers;
        ci.mipLevels = c.levels + c.baseLevel;
        ci.tiling = c.tiling;
        // Without this flag Vulkan does not allow a cube view of the image; it also enters the
        // support query through ci.flags.
        if (c.viewType == VK_IMAGE_VIEW_TYPE_CUBE)
            ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        return ci;
    }

    /* Whether g offers what the case needs. */
    bool offers(const Gpu &g, const Case &c) {
        if (c.access == Access::Formatless && !formatless)
            return false;
        if (c.minLod >= 0.0f && !viewMinLod)
            return false;
        // The replacement can express whole levels alone and has to leave at least one in the
        // view: with 4 levels, a minimum of 1.5 or of 4 is turned down.
        if (minLodAsBase(g, c) &&
            (c.minLod != std::floor(c.minLod) || static_cast<uint32_t>(c.minLod) >= c.levels))
            return false;
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            g.pd, c.format, &p);
        // A format can support storage or filtering in one tiling and not in the other, so the
        // bits of the case's own tiling count.
        const VkFormatFeatureFlags have =
            c.tiling == VK_IMAGE_TILING_LINEAR ? p.linearTilingFeatures : p.optimalTilingFeatures;
        VkFormatFeatureFlags need =
            VK_FORMAT_FEATURE_TRANSFER_SRC_BIT | VK_FORMAT_FEATURE_TRANSFER_DST_BIT |
            (c.access == Access::Sampled ? VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT
                                         : VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);
        if (c.access == Access::Sampled && c.filter == VK_FILTER_LINEAR)
            need |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
        // All needed bits must be present; a non-zero intersection would accept a format that can
        // be copied but not sampled.
        if ((have & need) != need)
            return false;
        const VkImageCreateInfo ci = imageInfo(c);
        VkImageFormatProperties ip{};
        // Format features say nothing about a particular mix of image type, tiling, usage and
        // flags; a device may still refuse it here, as with linear 1D images.
        if (fn<PFN_vkGetPhysicalDeviceImageFormatProperties>(
                "vkGetPhysicalDeviceImageFormatProperties")(
                g.pd, ci.format, ci.imageType, ci.tiling, ci.usage, ci.flags, &ip) != VK_SUCCESS)
            return false;
        // Success of the query is not enough, because the limits it returns may be smaller than
        // the case needs. Linear images in particular may be restricted to a single layer and
        // level.
        return ip.maxArrayLayers >= ci.arrayLayers && ip.maxMipLevels >= ci.mipLevels &&
               ip.maxExtent.depth >= ci.extent.depth;
    }

    // The bytes hold the 1,024 result bytes, followed for storage cases by the written image. They
    // stay empty unless the wait succeeded, and the initial error remains if some object could not
    // be made and nothing was submitted.
    struct Result {
        std::vector<uint8_t> bytes;
        VkResult waited = VK_ERROR_UNKNOWN;
    };

    // Builds all objects of the case on one device, records upload, program and read-back in a
    // single command buffer, waits, and destroys everything again. Failures are noted with EXPECT
    // and the function goes on: it returns a value, which ASSERT does not allow, and the clean-up
    // at the end must be reached.
    Result run(const Gpu &g, const Case &c, const std::vector<uint8_t> &texels) {
        Result r;
        const VkDevice d = g.device;
        const bool sampled = c.access == Access::Sampled;
        const VkDeviceSize resultBytes = 16u * kResults;
        HostBuffer source = filledBuffer(g, texels.data(), texels.size(), 0);
        HostBuffer result = hostBuffer(g, resultBytes, 0, 0xEE, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        // The widening of the first factor makes the whole product 64-bit. Storage cases have one
        // level, so this is the full size of the written image.
        const VkDeviceSize level0 = VkDeviceSize{c.bytes} * c.w * c.h * c.d * c.layers;
        HostBuffer readBack = hostBuffer(g, level0, 0, 0);

        const VkImageCreateInfo ci = imageInfo(c);
        // Null from the start, so the clean-up can walk both entries even if just one image, or
        // none, was made: Vulkan's destroy calls ignore null handles.
        VkImage images[2] = {};
        VkDeviceMemory memories[2] = {};
        VkImageView views[2] = {};
        const VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        const uint32_t imageCount = sampled ? 1u : 2u;
        for (uint32_t k = 0; k < imageCount; ++k) {
            images[k] = boundImage(g, ci, &memories[k]);
            // The view stays null as well, which clears "made" below and keeps the program from
            // running.
            if (images[k] == VK_NULL_HANDLE)
                continue;
            VkImageViewMinLodCreateInfoEXT minLodInfo{};
            minLodInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_MIN_LOD_CREATE_INFO_EXT;
            minLodInfo.minLod = c.minLod;
            const bool asBase = minLodAsBase(g, c);
            // With a minimum of 2 on four levels the replacement view starts at level 2 and has 2
            // levels; in the ordinary case nothing is skipped and the minimum goes into the chain
            // instead.
            const uint32_t skipped = asBase ? static_cast<uint32_t>(c.minLod) : 0u;
            VkImageViewCreateInfo vi{};
            vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            // The structure may be chained only on a device that has the extension enabled. Where
            // the first level stands in for the minimum it must be left out, or the minimum would
            // apply twice.
            vi.pNext = c.minLod >= 0.0f && !asBase ? &minLodInfo : nullptr;
            vi.image = images[k];
            vi.viewType = c.viewType;
            vi.format = c.format;
            vi.components = c.components;
            vi.subresourceRange = {aspect, c.baseLevel + skipped, c.levels - skipped, 0, c.layers};
            EXPECT_EQ(fn<PFN_vkCreateImageView>("vkCreateImageView")(d, &vi, nullptr, &views[k]),
                      VK_SUCCESS);
        }
        VkSampler sampler = VK_NULL_HANDLE;
        if (sampled) {
            VkSamplerCreateInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            // One filter for both directions, which unnormalized coordinates require and which
            // makes the result independent of the choice between magnifying and minifying.
            si.magFilter = si.minFilter = c.filter;
            si.mipmapMode = c.mipmap;
            si.addressModeU = c.u;
            si.addressModeV = c.v;
            si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
            si.borderColor = c.border;
            si.unnormalizedCoordinates = c.unnormalized ? VK_TRUE : VK_FALSE;
            si.maxLod = c.maxLod;
            EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(d, &si, nullptr, &sampler),
                      VK_SUCCESS);
        }
        const VkShaderStageFlags stages =
            VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0,
             sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
             1, stages, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr}};
        // Matches the declarations: sampled programs have no binding 2, and storage programs write
        // their second image there.
        if (!sampled)
            bindings.push_back({2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, stages, nullptr});
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g, bindings, &setLayout, &pool);
        constexpr uint32_t kPushBytes = 128;
        // Used for both the layout's range and the push itself: Vulkan requires the command to
        // name all stages of the range it updates, so the two must not drift apart.
        constexpr VkShaderStageFlags kPushStages =
            VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
        const VkPushConstantRange pushRange{kPushStages, 0, kPushBytes};
        const VkPipelineLayout layout =
            c.push ? pipelineLayout(g, {setLayout}, {pushRange}) : pipelineLayout(g, {setLayout});
        ReadingProgram program;
        if (c.assembly != nullptr) {
            const std::vector<uint32_t> code = assembled(c.assembly);
            EXPECT_FALSE(code.empty()) << "spirv-as and spirv-val accept the program";
            program.module = module(g, code);
            program.pipeline = computePipeline(g, program.module, layout);
        } else {
            program = readingProgram(g, programOf(c), c.fragment, layout, kGrid, kGrid);
        }
        // One missing object would make the recording invalid, so the commands are skipped as a
        // whole and the result keeps its initial error.
        bool made = set != VK_NULL_HANDLE && program.pipeline != VK_NULL_HANDLE &&
                    (!sampled || sampler != VK_NULL_HANDLE);
        for (uint32_t k = 0; k < imageCount; ++k)
            made = made && views[k] != VK_NULL_HANDLE;
        if (made) {
            const VkImageLayout readLayout =
                sampled ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL;
            // Sampled cases read in the read-only layout; storage images need the general one. The
            // sampler is null for storage cases and ignored for that descriptor type.
            const VkDescriptorImageInfo read{sampler, views[0], readLayout};
            const VkDescriptorImageInfo written{VK_NULL_HANDLE, views[1], VK_IMAGE_LAYOUT_GENERAL};
            const VkDescriptorBufferInfo out{result.buffer, 0, VK_WHOLE_SIZE};
            drawkit::writeDescriptor(kit(g), set, 0, bindings[0].descriptorType, &read, nullptr);
            drawkit::writeDescriptor(kit(g), set, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr,
                                     &out);
            if (!sampled)
                drawkit::writeDescriptor(kit(g), set, 2, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, &written,
                                         nullptr);
            VkCommandBuffer cb = beginOne(g);
            // Covers the levels before the first viewed one as well, so the entire image changes
            // its layout together.
            const VkImageSubresourceRange range{aspect, 0, ci.mipLevels, 0, c.layers};
            std::vector<VkBufferImageCopy> regions;
            VkDeviceSize at = 0;
            // Offsets follow the order of texelsOf(). For the RGBA8 cube the levels start at bytes
            // 0, 1536, 1920 and 2016 and end at 2040 = 510 texels x 4. Zero row length and image
            // height in the region mean tightly packed rows and slices.
            for (uint32_t l = c.baseLevel; l < ci.mipLevels; ++l) {
                VkBufferImageCopy region{};
                region.bufferOffset = at;
                region.imageSubresource = {aspect, l, 0, c.layers};
                region.imageExtent = {std::max(1u, c.w >> l), std::max(1u, c.h >> l),
                                      std::max(1u, c.d >> l)};
                at += VkDeviceSize{c.bytes} * region.imageExtent.width * region.imageExtent.height *
                      region.imageExtent.depth * c.layers;
                regions.push_back(region);
            }
            // The written image gets the same texels as the one that is read, so its content is
            // defined beforehand and a texel the program failed to store differs by its old value,
            // not by chance.
            for (uint32_t k = 0; k < imageCount; ++k) {
                barrierAll(cb, drawkit::layoutBarrier(images[k], range, VK_IMAGE_LAYOUT_UNDEFINED,
                                                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                      VK_ACCESS_TRANSFER_WRITE_BIT));
                fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                    cb, source.buffer, images[k], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    static_cast<uint32_t>(regions.size()), regions.data());
                // Makes the copied texels visible to the program and moves each image to the
                // layout its descriptor names; a mismatch there would be invalid use.
                barrierAll(cb, drawkit::layoutBarrier(
                                   images[k], range, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                   k == 0 ? readLayout : VK_IMAGE_LAYOUT_GENERAL,
                                   VK_ACCESS_TRANSFER_WRITE_BIT,
                                   VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT));
            }
            if (c.push) {
                uint32_t words[kPushBytes / 4];
                // Distinct words, computed modulo 2^32, so a word fetched from a wrong offset
                // changes the result: word 0 is 0x9E3779B9, word 31 is 0xC6EF3720.
                for (uint32_t k = 0; k < kPushBytes / 4; ++k)
                    words[k] = 0x9E3779B9u * (k + 1);
                fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, kPushStages, 0,
                                                                 kPushBytes, words);
            }
            recordReading(cb, program, layout, set);
            if (!sampled) {
                // The copy must wait for the program's stores and see them; without this barrier
                // it could read the texels of the upload.
                barrierAll(cb, drawkit::layoutBarrier(images[1], range, VK_IMAGE_LAYOUT_GENERAL,
                                                      VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                                      VK_ACCESS_SHADER_WRITE_BIT,
                                                      VK_ACCESS_TRANSFER_READ_BIT));
                VkBufferImageCopy region{};
                region.imageSubresource = {aspect, 0, 0, c.layers};
                region.imageExtent = {c.w, c.h, c.d};
                fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                    cb, images[1], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readBack.buffer, 1,
                    &region);
            }
            // Waiting for the queue does not by itself make device writes visible to the host.
            // This barrier covers both ways data gets there: the program's results and the copy of
            // the image.
            VkMemoryBarrier toHost{};
            toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
                cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost,
                0, nullptr, 0, nullptr);
            // Carries the first failure of ending, submitting and waiting; each later step runs
            // only if the one before succeeded.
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
            // The buffers are read after the wait, when the device no longer writes to them.
            if (r.waited == VK_SUCCESS) {
                r.bytes = bytesOf(result, resultBytes);
                if (!sampled) {
                    const std::vector<uint8_t> image = bytesOf(readBack, level0);
                    r.bytes.insert(r.bytes.end(), image.begin(), image.end());
                }
            }
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(d, g.pool, 1, &cb);
        }
        if (r.waited == VK_ERROR_DEVICE_LOST)
            deviceLost = true;
        // Reached whether or not the commands ran. After a successful wait nothing is in use any
        // more; the pool takes its set with it, and views go before their images.
        release(g, program);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, setLayout, nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(d, sampler, nullptr);
        for (uint32_t k = 0; k < 2; ++k) {
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(d, views[k], nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(d, images[k], nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(d, memories[k], nullptr);
        }
        release(g, source);
        release(g, result);
        release(g, readBack);
        return r;
    }

    /* Runs the case on both devices; false when one does not offer it. */
    bool judge(const Case &c) {
        SCOPED_TRACE(c.name);
        if (!offers(ours, c) || !offers(lavapipe, c))
            return false;
        // Made once and given to both devices, which is what makes their bytes comparable. The
        // seed depends on the format, so cases of equal format, size and fill read the same
        // texels.
        const std::vector<uint8_t> texels = texelsOf(c, 0x5A3 + c.format);
        // Taken before the runs because the cases of a block share one set-up: comparing with this
        // value charges a refusal to the case that caused it.
        const size_t refused = kal_shader_core_testctl_refused_draws();
        const Result mine = run(ours, c, texels);
        const Result theirs = run(lavapipe, c, texels);
        EXPECT_EQ(theirs.waited, VK_SUCCESS);
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refused)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        EXPECT_EQ(mine.waited, VK_SUCCESS);
        // A failed run has no bytes to compare, so the case ends here. A lost device cannot be
        // used again, and without reopening it the remaining cases of the block would fail too.
        if (mine.waited != VK_SUCCESS) {
            if (mine.waited == VK_ERROR_DEVICE_LOST)
                reopenBoth();
            return true;
        }
        EXPECT_EQ(mine.bytes.size(), theirs.bytes.size());
        /* Linear filtering clamped to the border: where the texture units
         * have no border colour the program adds the border's part of the
         * footprint, with weights of its own: within float rounding. */
        /* So is lavapipe's view from a later level in place of a minimum
         * level of detail: its cube levels of detail, computed on the
         * smaller level, differ in the last bit of the level blend. */
        const bool rounding =
            c.filter == VK_FILTER_LINEAR &&
            (c.u == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
             c.v == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER || minLodAsBase(lavapipe, c));
        // Compared in words of 4 bytes because each result component is a 32-bit value, and a
        // difference can then be reported as one.
        size_t differ = 0, first = 0;
        for (size_t k = 0; k + 4 <= mine.bytes.size() && k + 4 <= theirs.bytes.size(); k += 4) {
            // Bits are compared first, so equal NaNs agree and, outside the rounding cases, 0.0
            // and -0.0 differ.
            if (std::memcmp(&mine.bytes[k], &theirs.bytes[k], 4) == 0)
                continue;
            float x = 0, y = 0;
            std::memcpy(&x, &mine.bytes[k], 4);
            std::memcpy(&y, &theirs.bytes[k], 4);
            // Absolute up to 1 and relative above: 1e-5 for a value of 0.5, 0.002 for one of 200.
            // The rounding cases all write float bits, so reading the words as floats is
            // meaningful. A NaN on one side fails the comparison and counts as a difference.
            if (rounding && std::fabs(x - y) <= 1e-5f * std::max(1.0f, std::fabs(y)))
                continue;
            // The byte leads back to the invocation: 404 = 25 x 16 + 4 is the y of o.v[25], in
            // column 1 of row 3. From byte 1,024 on it lies in the written image.
            if (differ++ == 0)
                first = k;
        }
        uint32_t a = 0, b = 0;
        // Read just when a difference was found, because the byte vectors may be empty and index 0
        // then does not exist.
        if (differ != 0) {
            std::memcpy(&a, &mine.bytes[first], 4);
            std::memcpy(&b, &theirs.bytes[first], 4);
        }
        EXPECT_EQ(differ, 0u) << "words differ from lavapipe's, the first at byte " << first
                              << ": 0x" << std::hex << a << " against 0x" << b;
        return true;
    }
};

// Cases that share one set-up of the devices. The 36 cases make the ranges [0, 12), [12, 24) and
// [24, 36).
constexpr size_t kBlock = 12;
std::vector<std::pair<size_t, size_t>> blocks() {
    std::vector<std::pair<size_t, size_t>> out;
    const size_t n = allCases().size();
    // The upper end is cut to the list, so a last block may be shorter and no index runs past the
    // end.
    for (size_t at = 0; at < n; at += kBlock)
        out.emplace_back(at, std::min(n, at + kBlock));
    return out;
}

TEST_P(SamplingJudge, ReadsAgreeWithLavapipe) {
    // Counts the cases both devices could run. Skipped ones leave no other trace, and without the
    // check at the end a block in which nothing ran would pass.
    size_t judged = 0;
    for (size_t i = GetParam().first; i < GetParam().second; ++i)
        judged += judge(allCases()[i]) ? 1u : 0u;
    EXPECT_GT(judged, 0u) << "no case of the block is offered by both devices";
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplingJudge, ::testing::ValuesIn(blocks()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>> &i) {
                             // The names are From_0, From_12 and From_24: unique, since each block
                             // starts at another index, and made of letters, digits and
                             // underscores as the test framework requires.
                             return "From_" + std::to_string(i.param.first);
                         });

} // namespace
