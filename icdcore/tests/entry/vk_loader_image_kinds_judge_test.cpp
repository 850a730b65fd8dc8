// Image kinds the simulated GPU once lost the device on, of this driver
// judged by lavapipe through one loader under the validation layer: storage
// images of cube and cube-array views loaded and stored (with and without a
// format qualifier), the stencil aspect of a depth/stencil image sampled
// and gathered, depth-compare sampling of mipmapped 1D-array and
// cube-array textures, combined samplers over cube views with a base level
// in tessellation-control and fragment stages, images and samplers passed
// to functions as separate parameters or joined from separate variables
// whose image type names another format than the image's, and draws into
// mip levels of 3D and cube colour targets beside a depth/stencil target.
//
// Each case fills the image's every level and layer with the same random
// texels on both devices, runs one program that writes what it reads to a
// storage buffer (and what a storage case stores to the image), and the
// bytes must agree. The cases of one kind share one pair of devices; a
// case that loses our device fails and the devices are made again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "kal_shader_core.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

// The stage that runs the probe. source() and run() arrange 64 invocations for each: one compute
// group of 64, an 8x8 target for fragments, 16 patches of 4 control points, or 64 points. A new
// stage needs an index rule in source(), a suffix for the compiler, and a pipeline path in run().
enum class Stage { Compute, Fragment, Control, Geometry };
/* How binding 0 holds the image: a storage image, a combined image
 * sampler, or a sampled image with its sampler at binding 2. */
enum class Binding { Storage, Combined, Separate };

/* One shape: the program's stage and declarations, the image (its format,
 * view type, extent, layers and levels), the view's aspect and base level,
 * the sampler, and the GLSL of "uvec4 probe(uint i)" whose value for each
 * of 64 invocations is judged. formatOperand, when not 0, is written into
 * the format operand of every sampled OpTypeImage of the module (the
 * SPIR-V image format enumerant; of the storage image type for a storage
 * case). */
struct Case {
    const char *name;
    Stage stage;
    Binding binding;
    VkFormat format;
    VkImageViewType view;
    // size is the width and, except for 1D arrays, the height. layers counts faces for cube views,
    // so 12 layers are two cubes. The view starts at baseLevel, which makes lod 0 in the shader
    // that level: with size 16 and baseLevel 1 the shader's level 0 is 8x8, so the prelude's
    // centre() still points at texel centres.
    uint32_t size, depth, layers, levels, baseLevel;
    // This limits the view only. The upload and the barriers cover every aspect of the format, so
    // a stencil case also has its depth filled.
    VkImageAspectFlags aspect;
    // Pasted before kPrelude, so a function declared here cannot call the prelude's helpers.
    // withoutFormat() searches this text, which makes the spacing in "binding = 0)" matter.
    const char *declarations;
    // Pasted after the declarations and the prelude, so it may use both. It is called with i from
    // 0 to 63, and its result is stored as raw bits; float probes therefore go through
    // floatBitsToUint.
    const char *probe;
    // Linear also switches the sampler's mipmap mode to linear and makes offers() ask for the
    // format's linear filtering feature.
    VkFilter filter = VK_FILTER_NEAREST;
    VkCompareOp compare = VK_COMPARE_OP_NEVER;
    bool compareEnable = false;
    VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    VkBorderColor border = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    // 0 leaves the module as the compiler made it; setImageFormat() is then not called.
    uint32_t formatOperand = 0;
};

// Sizes the result buffer (64 * 16 = 1024 bytes) and is the vertex count of the draws for the
// middle stages. The same 64 is written out in the compute group size of source(), and is implied
// by the 8x8 target and the 8-wide texel(), so these must change together.
constexpr uint32_t kInvocations = 64;
constexpr VkImageAspectFlags kColour = VK_IMAGE_ASPECT_COLOR_BIT;
constexpr VkImageAspectFlags kDepth = VK_IMAGE_ASPECT_DEPTH_BIT;
constexpr VkImageAspectFlags kStencil = VK_IMAGE_ASPECT_STENCIL_BIT;

/* Helpers every program has: a texel of an 8x8 face from an invocation,
 * and a direction into the middle of a cube texel. */
const char *kPrelude = "ivec2 texel(uint i) { return ivec2(i % 8u, i / 8u); }\n"
                       "vec2 centre(uint i) { return (vec2(texel(i)) + vec2(0.5)) / 8.0; }\n"
                       "vec3 toCube(uint face, vec2 uv) {\n"
                       "  vec2 t = uv * 2.0 - 1.0;\n"
                       "  switch (face) {\n"
                       "  case 0u: return vec3(1.0, -t.y, -t.x);\n"
                       "  case 1u: return vec3(-1.0, -t.y, t.x);\n"
                       "  case 2u: return vec3(t.x, 1.0, t.y);\n"
                       "  case 3u: return vec3(t.x, -1.0, -t.y);\n"
                       "  case 4u: return vec3(t.x, -t.y, 1.0);\n"
                       "  default: return vec3(-t.x, -t.y, -1.0);\n"
                       "  }\n"
                       "}\n";

/* Storage probes: each invocation loads a texel of the first half of the
 * layers and stores a changed copy into the second half, which no
 * invocation loads. */
#define kStoreCube                                                                                 \
    "  ivec3 at = ivec3(texel(i), int(i % 3u));\n"                                                 \
    "  T v = imageLoad(img, at);\n"                                                                \
    "  imageStore(img, at + ivec3(0, 0, 3), v + T(1));\n"
// As each i has its own texel position, no two invocations store to the same texel. For i = 13 the
// texel is (5, 1) and the layer 13 % 6 = 1, so the copy goes to layer 7. The image needs 12
// layers. The reversed swizzle shows up swapped or missing channels; for a one-channel format the
// stored red is the loaded alpha, 1.
#define kStoreCubeArray                                                                            \
    "  ivec3 at = ivec3(texel(i), int(i % 6u));\n"                                                 \
    "  T v = imageLoad(img, at);\n"                                                                \
    "  imageStore(img, at + ivec3(0, 0, 6), v.wzyx);\n"

// Each STORE macro expands to two initialisers, the declarations and the probe, and so fills two
// fields of a Case row. T is the texel type which the shared store text is written in. The
// conversion of an ivec4 to uvec4 keeps the bits, so negative texels compare exactly.
#define STORE_SINT(ty, fmt, store)                                                                 \
    "#define T ivec4\nlayout(set = 0, binding = 0, " fmt ") uniform " ty " img;\n",                \
        "uvec4 probe(uint i) {\n" store "  return uvec4(v);\n}\n"
// The texel type is already the probe's result type, so the value loaded goes out unconverted.
#define STORE_UINT(ty, fmt, store)                                                                 \
    "#define T uvec4\nlayout(set = 0, binding = 0, " fmt ") uniform " ty " img;\n",                \
        "uvec4 probe(uint i) {\n" store "  return v;\n}\n"
// Returns the bits of the floats, so the judgement is exact equality and not a tolerance.
#define STORE_FLOAT(ty, fmt, store)                                                                \
    "#define T vec4\nlayout(set = 0, binding = 0, " fmt ") uniform " ty " img;\n",                 \
        "uvec4 probe(uint i) {\n" store "  return floatBitsToUint(v);\n}\n"

// All rows use 8x8 faces and one level, so the 64 invocations visit each texel position once. The
// layer count is twice the modulus in the store text: 6 layers for i % 3u, 12 for i % 6u. A row
// that breaks this would store outside the image or into layers being loaded.
const Case kStorageCases[] = {
    {"cube_rgba8i", Stage::Compute, Binding::Storage, VK_FORMAT_R8G8B8A8_SINT,
     VK_IMAGE_VIEW_TYPE_CUBE, 8, 1, 6, 1, 0, kColour,
     STORE_SINT("iimageCube", "rgba8i", kStoreCube)},
    {"cube_array_rgba16ui", Stage::Compute, Binding::Storage, VK_FORMAT_R16G16B16A16_UINT,
     VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 8, 1, 12, 1, 0, kColour,
     STORE_UINT("uimageCubeArray", "rgba16ui", kStoreCubeArray)},
    {"cube_rgba16f", Stage::Compute, Binding::Storage, VK_FORMAT_R16G16B16A16_SFLOAT,
     VK_IMAGE_VIEW_TYPE_CUBE, 8, 1, 6, 1, 0, kColour,
     STORE_FLOAT("imageCube", "rgba16f", kStoreCube)},
    {"cube_array_r32i", Stage::Compute, Binding::Storage, VK_FORMAT_R32_SINT,
     VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 8, 1, 12, 1, 0, kColour,
     STORE_SINT("iimageCubeArray", "r32i", kStoreCubeArray)},
    {"cube_rgba32ui_fragment", Stage::Fragment, Binding::Storage, VK_FORMAT_R32G32B32A32_UINT,
     VK_IMAGE_VIEW_TYPE_CUBE, 8, 1, 6, 1, 0, kColour,
     STORE_UINT("uimageCube", "rgba32ui", kStoreCube)},
    /* A 2D array: before, only its first layer was read and written. */
    {"array_2d_rgba8ui", Stage::Compute, Binding::Storage, VK_FORMAT_R8G8B8A8_UINT,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, 8, 1, 6, 1, 0, kColour,
     STORE_UINT("uimage2DArray", "rgba8ui", kStoreCube)},
    /* Without a format qualifier. */
    {"cube_array_rgba32ui_without_format", Stage::Compute, Binding::Storage,
     VK_FORMAT_R32G32B32A32_UINT, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 8, 1, 12, 1, 0, kColour,
     "#define T uvec4\n"
     "layout(set = 0, binding = 0) uniform uimageCubeArray img;\n",
     "uvec4 probe(uint i) {\n"
     "  ivec3 at = ivec3(texel(i), int(i % 6u));\n"
     "  T v = imageLoad(img, at);\n"
     "  imageStore(img, at + ivec3(0, 0, 6), v + T(3));\n"
     "  return v;\n}\n"},
    {"cube_rgba8i_without_format", Stage::Compute, Binding::Storage, VK_FORMAT_R8G8B8A8_SINT,
     VK_IMAGE_VIEW_TYPE_CUBE, 8, 1, 6, 1, 0, kColour,
     "#define T ivec4\n"
     "layout(set = 0, binding = 0) uniform iimageCube img;\n",
     "uvec4 probe(uint i) {\n"
     "  ivec3 at = ivec3(texel(i), int(i % 3u));\n"
     "  T v = imageLoad(img, at);\n"
     "  imageStore(img, at + ivec3(0, 0, 3), v - T(2));\n"
     "  return uvec4(v);\n}\n"},
};

/* Sampled probes. */
const Case kSampledCases[] = {
    /* The stencil aspect of D24_UNORM_S8_UINT. */
    {"stencil_2d_array_nearest", Stage::Compute, Binding::Combined, VK_FORMAT_D24_UNORM_S8_UINT,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, 8, 1, 3, 1, 0, kStencil,
     "layout(set = 0, binding = 0) uniform usampler2DArray tex;\n",
     "uvec4 probe(uint i) {\n"
     "  return textureLod(tex, vec3(centre(i), float(i % 3u)), 0.0);\n}\n"},
    {"stencil_2d_fragment", Stage::Fragment, Binding::Combined, VK_FORMAT_D24_UNORM_S8_UINT,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kStencil,
     "layout(set = 0, binding = 0) uniform usampler2D tex;\n",
     "uvec4 probe(uint i) { return texture(tex, centre(i)); }\n"},
    {"stencil_cube_nearest", Stage::Compute, Binding::Combined, VK_FORMAT_D24_UNORM_S8_UINT,
     VK_IMAGE_VIEW_TYPE_CUBE, 8, 1, 6, 1, 0, kStencil,
     "layout(set = 0, binding = 0) uniform usamplerCube tex;\n",
     "uvec4 probe(uint i) {\n"
     "  return textureLod(tex, toCube(i % 6u, centre(i)), 0.0);\n}\n"},
    {"stencil_gather_border", Stage::Compute, Binding::Combined, VK_FORMAT_D24_UNORM_S8_UINT,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kStencil,
     "layout(set = 0, binding = 0) uniform usampler2D tex;\n",
     "uvec4 probe(uint i) {\n"
     "  return textureGather(tex, centre(i) * 1.5 - 0.25);\n}\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_NEVER, false, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
     VK_BORDER_COLOR_INT_OPAQUE_WHITE},
    /* Depth compares of mipmapped textures. */
    {"compare_1d_array_d16_mips", Stage::Compute, Binding::Combined, VK_FORMAT_D16_UNORM,
     VK_IMAGE_VIEW_TYPE_1D_ARRAY, 16, 1, 4, 5, 0, kDepth,
     "layout(set = 0, binding = 0) uniform sampler1DArrayShadow tex;\n",
     "uvec4 probe(uint i) {\n"
     "  float u = (float(i % 16u) + 0.5) / 16.0;\n"
     "  float r = float((i * 37u) % 64u) / 63.0;\n"
     "  return uvec4(floatBitsToUint(textureLod(tex, vec3(u, float(i / 16u), r),\n"
     "                                         float(i % 5u) * 0.7)), i, 0u, 0u);\n}\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_LESS_OR_EQUAL, true},
    {"compare_1d_array_d24s8_mips_fragment", Stage::Fragment, Binding::Combined,
     VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_VIEW_TYPE_1D_ARRAY, 16, 1, 4, 5, 0, kDepth,
     "layout(set = 0, binding = 0) uniform sampler1DArrayShadow tex;\n",
     "uvec4 probe(uint i) {\n"
     "  float u = (float(i % 16u) + 0.5) / 16.0;\n"
     "  float r = float((i * 37u) % 64u) / 63.0;\n"
     "  return uvec4(floatBitsToUint(textureLod(tex, vec3(u, float(i / 16u), r),\n"
     "                                         float(i % 5u) * 0.6)), 0u, 0u, 0u);\n}\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_GREATER, true},
    {"compare_cube_array_d16_mips", Stage::Fragment, Binding::Combined, VK_FORMAT_D16_UNORM,
     VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 8, 1, 12, 4, 0, kDepth,
     "layout(set = 0, binding = 0) uniform samplerCubeArrayShadow tex;\n",
     "uvec4 probe(uint i) {\n"
     "  vec4 at = vec4(toCube(i % 6u, centre(i)), float(i % 2u));\n"
     "  float r = float((i * 37u) % 64u) / 63.0;\n"
     "  return uvec4(floatBitsToUint(texture(tex, at, r)), 0u, 0u, 0u);\n}\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_LESS, true},
    {"compare_cube_array_d24s8_mips", Stage::Fragment, Binding::Combined,
     VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 8, 1, 12, 4, 0, kDepth,
     "layout(set = 0, binding = 0) uniform samplerCubeArrayShadow tex;\n",
     "uvec4 probe(uint i) {\n"
     "  vec4 at = vec4(toCube(i % 6u, centre(i)), float(i % 2u));\n"
     "  float r = float((i * 37u) % 64u) / 63.0;\n"
     "  return uvec4(floatBitsToUint(texture(tex, at, r)), 0u, 0u, 0u);\n}\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_GREATER_OR_EQUAL, true},
    /* Combined samplers over cube views with a base level. */
    {"cube_array_base_level_control", Stage::Control, Binding::Combined, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 16, 1, 12, 3, 1, kColour,
     "layout(set = 0, binding = 0) uniform samplerCubeArray tex;\n",
     "uvec4 probe(uint i) {\n"
     "  vec4 at = vec4(toCube(i % 6u, centre(i)), float(i % 2u));\n"
     "  return floatBitsToUint(textureLod(tex, at, float(i % 2u)));\n}\n"},
    {"cube_base_level_fragment", Stage::Fragment, Binding::Combined, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_CUBE, 16, 1, 6, 3, 1, kColour,
     "layout(set = 0, binding = 0) uniform samplerCube tex;\n",
     "uvec4 probe(uint i) {\n"
     "  return floatBitsToUint(textureLod(tex, toCube(i % 6u, centre(i)), float(i % 2u)));\n}\n"},
    {"cube_array_base_level_fragment", Stage::Fragment, Binding::Combined, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 16, 1, 12, 3, 1, kColour,
     "layout(set = 0, binding = 0) uniform samplerCubeArray tex;\n",
     "uvec4 probe(uint i) {\n"
     "  vec4 at = vec4(toCube(i % 6u, centre(i)), float(i % 2u));\n"
     "  return floatBitsToUint(texture(tex, at));\n}\n"},
    {"cube_base_level_control", Stage::Control, Binding::Combined, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_CUBE, 16, 1, 6, 3, 1, kColour,
     "layout(set = 0, binding = 0) uniform samplerCube tex;\n",
     "uvec4 probe(uint i) {\n"
     "  return floatBitsToUint(textureLod(tex, toCube(i % 6u, centre(i)), 0.5));\n}\n",
     VK_FILTER_LINEAR},
    /* An image and a sampler passed to a function as separate parameters. */
    {"separate_parameters_compute", Stage::Compute, Binding::Separate, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kColour,
     "layout(set = 0, binding = 0) uniform texture2D img;\n"
     "layout(set = 0, binding = 2) uniform sampler smp;\n"
     "vec4 read(texture2D t, sampler s, vec2 uv) { return textureLod(sampler2D(t, s), uv, 0.0); "
     "}\n",
     "uvec4 probe(uint i) { return floatBitsToUint(read(img, smp, centre(i))); }\n"},
    {"separate_parameters_geometry", Stage::Geometry, Binding::Separate, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kColour,
     "layout(set = 0, binding = 0) uniform texture2D img;\n"
     "layout(set = 0, binding = 2) uniform sampler smp;\n"
     "vec4 read(texture2D t, sampler s, vec2 uv) { return textureLod(sampler2D(t, s), uv, 0.0); "
     "}\n",
     "uvec4 probe(uint i) { return floatBitsToUint(read(img, smp, centre(i))); }\n"},
    {"separate_parameters_control", Stage::Control, Binding::Separate, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kColour,
     "layout(set = 0, binding = 0) uniform texture2D img;\n"
     "layout(set = 0, binding = 2) uniform sampler smp;\n"
     "vec4 read(texture2D t, sampler s, vec2 uv) { return textureLod(sampler2D(t, s), uv, 0.0); "
     "}\n",
     "uvec4 probe(uint i) { return floatBitsToUint(read(img, smp, centre(i))); }\n",
     VK_FILTER_LINEAR},
    /* A combined sampler built from separate variables whose image type
     * names another format than the image's (Rgba8ui, Rgba16i). */
    {"joined_rgba8ui_type_compute", Stage::Compute, Binding::Separate, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kColour,
     "layout(set = 0, binding = 0) uniform texture2D img;\n"
     "layout(set = 0, binding = 2) uniform sampler smp;\n",
     "uvec4 probe(uint i) {\n"
     "  return floatBitsToUint(textureLod(sampler2D(img, smp), centre(i), 0.0));\n}\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_NEVER, false, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 32},
    {"joined_rgba16i_type_geometry", Stage::Geometry, Binding::Separate, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kColour,
     "layout(set = 0, binding = 0) uniform texture2D img;\n"
     "layout(set = 0, binding = 2) uniform sampler smp;\n",
     "uvec4 probe(uint i) {\n"
     "  return floatBitsToUint(textureLod(sampler2D(img, smp), centre(i), 0.0));\n}\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_NEVER, false, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 22},
    {"joined_rgba8ui_type_control", Stage::Control, Binding::Separate, VK_FORMAT_R8G8B8A8_UNORM,
     VK_IMAGE_VIEW_TYPE_2D, 8, 1, 1, 1, 0, kColour,
     "layout(set = 0, binding = 0) uniform texture2D img;\n"
     "layout(set = 0, binding = 2) uniform sampler smp;\n"
     "vec4 read(texture2D t, sampler s, vec2 uv) { return textureLod(sampler2D(t, s), uv, 0.0); "
     "}\n",
     "uvec4 probe(uint i) { return floatBitsToUint(read(img, smp, centre(i))); }\n",
     VK_FILTER_NEAREST, VK_COMPARE_OP_NEVER, false, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
     VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, 32},
};

/* Bytes of one texel of the format's aspect as buffer copies hold it. */
uint32_t texelBytes(VkFormat f, VkImageAspectFlags aspect) {
    // The default covers the 4-byte formats of the tables, such as R8G8B8A8, R32 and A2B10G10R10.
    // A new format of another size must be listed here, or the offsets and buffer sizes computed
    // from it will be wrong.
    switch (f) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_A1R5G5B5_UNORM_PACK16:
        return 2;
    case VK_FORMAT_D24_UNORM_S8_UINT:
        // A buffer copy moves one aspect at a time: stencil as packed single bytes, the 24-bit
        // depth as a 32-bit word per texel.
        return aspect == kStencil ? 1 : 4;
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return 8;
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32A32_SFLOAT:
        return 16;
    default:
        return 4;
    }
}

/* The aspects a buffer copy of the whole image goes through. */
std::vector<VkImageAspectFlags> copyAspects(VkFormat f) {
    // A copy region may name only one of depth and stencil, so a combined format needs regions for
    // each. The order here is also the order of the aspects in the buffer.
    if (f == VK_FORMAT_D24_UNORM_S8_UINT)
        return {kDepth, kStencil};
    if (f == VK_FORMAT_D16_UNORM)
        return {kDepth};
    return {kColour};
}

/* The image's texels, every aspect, level and layer, as random bytes that
 * every format reads back as they are: finite halves and singles, depth in
 * the low 24 bits of its word. */
struct Layout {
    // One region for each pair of aspect and level, each covering all layers. The same list serves
    // the upload and the copy back, so texels keep their offsets in both buffers.
    std::vector<VkBufferImageCopy> regions;
    // Bytes of buffer that hold all regions, including the padding after each.
    VkDeviceSize size = 0;
};
// Places the regions one after another. For D16 as a 1D array 16 wide with 4 layers and 5 levels
// the widths are 16, 8, 4, 2 and 1, the regions take 128, 64, 32, 16 and 8 bytes, the offsets are
// 0, 128, 192, 224 and 240, and the size is 248 rounded up to 256.
Layout layoutOf(VkFormat f, uint32_t size, uint32_t depth, uint32_t layers, uint32_t levels,
                bool oneD) {
    Layout l;
    for (VkImageAspectFlags a : copyAspects(f))
        for (uint32_t level = 0; level < levels; ++level) {
            VkBufferImageCopy r{};
            // The row length and image height of the region stay 0, which means tightly packed
            // texels, as the size computed below assumes.
            r.bufferOffset = l.size;
            r.imageSubresource = {a, level, 0, layers};
            // The shift reaches 0 for a dimension that runs out before the others, while an extent
            // must be at least 1. A 1D image must have height 1 at every level.
            r.imageExtent = {std::max(1u, size >> level), oneD ? 1u : std::max(1u, size >> level),
                             std::max(1u, depth >> level)};
            l.regions.push_back(r);
            l.size += VkDeviceSize(r.imageExtent.width) * r.imageExtent.height *
                      r.imageExtent.depth * layers * texelBytes(f, a);
            // A region's offset must be a multiple of the texel size, and of 4 for depth and
            // stencil. Rounding to 16 meets this for every size texelBytes() returns, also after a
            // stencil level of only a few bytes.
            l.size = (l.size + 15) & ~VkDeviceSize(15);
        }
    return l;
}
// Edits the random bytes in place, following the same regions that the upload uses. Integer and
// normalised formats are left alone because each of their bit patterns is a value; floats could
// hold a NaN or infinity, whose bits need not survive a read unchanged.
void makeReadable(VkFormat f, const Layout &l, uint8_t *bytes) {
    for (const VkBufferImageCopy &r : l.regions) {
        const VkImageAspectFlags a = r.imageSubresource.aspectMask;
        // Layers lie one behind the other within a region, so they are counted as further texels.
        const size_t count = size_t(r.imageExtent.width) * r.imageExtent.height *
                             r.imageExtent.depth * r.imageSubresource.layerCount;
        uint8_t *p = bytes + r.bufferOffset;
        // The copy ignores the top byte of a depth word; on a little-endian host that is the
        // fourth byte of each texel.
        if (f == VK_FORMAT_D24_UNORM_S8_UINT && a == kDepth)
            for (size_t k = 0; k < count; ++k)
                p[4 * k + 3] = 0;
        // The second byte of a half holds the sign and the exponent, and the mask clears the
        // exponent's top bit. 0x7E01, a NaN, becomes 0x3E01, and every value ends up with a
        // magnitude below 2.
        if (f == VK_FORMAT_R16G16B16A16_SFLOAT)
            for (size_t k = 0; k < count * 4; ++k)
                p[2 * k + 1] &= 0xBF; /* exponent below all ones */
        // The same for singles: the top exponent bit sits in the fourth byte, so clearing it keeps
        // magnitudes below 2.
        if (f == VK_FORMAT_R32G32B32A32_SFLOAT)
            for (size_t k = 0; k < count * 4; ++k)
                p[4 * k + 3] &= 0xBF;
    }
}

/* The format operand of every image type of the module that is sampled
 * (sampled 1) or a storage image (2) set to format. */
void setImageFormat(std::vector<uint32_t> &code, uint32_t sampled, uint32_t format) {
    // The opcode number of OpTypeImage in the SPIR-V specification.
    constexpr uint32_t kOpTypeImage = 25;
    // A SPIR-V module starts with a header of five words; the instructions follow it.
    for (size_t at = 5; at < code.size();) {
        // The first word of an instruction holds its length in words in the high half and its
        // opcode in the low half: 0x00090019 is 9 words of opcode 25.
        const uint32_t count = code[at] >> 16, op = code[at] & 0xFFFF;
        // A length of 0 would never advance the loop, so the walk ends there.
        if (count == 0)
            break;
        // After the opcode word come the result, sampled type, dimension, depth, arrayed and
        // multisample operands, then sampled at word 7 and the format at word 8. An access
        // qualifier may follow, hence at least 9. Overwriting one word keeps the instruction's
        // length, so the rest of the module stays in step.
        if (op == kOpTypeImage && count >= 9 && code[at + 7] == sampled)
            code[at + 8] = format;
        at += count;
    }
}

// Fixture of the storage and sampled tests. judgeAll() opens the devices, then for each row asks
// offers(), calls run() on lavapipe and on our device, and compares the bytes. run() makes and
// destroys all its objects itself, so cases share only the devices and the two feature members.
class ImageKindsJudge : public icdtest::LoaderJudge {
  protected:
    // The set both openings ask for. It is a member because judgeAll() passes it to reopen() again
    // after our device fails a case.
    VkPhysicalDeviceFeatures2 features{};
    // What our physical device reports. It is all zero until openWithFeatures() has run, and
    // offers() would then turn down every case that needs a feature.
    VkPhysicalDeviceFeatures offered{};

    // gtest constructs the fixture before it calls SetUp, so these are in place by then. Version
    // 1.1 has VkPhysicalDeviceFeatures2 in its core.
    ImageKindsJudge() {
        validate = true;
        apiVersion = VK_API_VERSION_1_1;
    }

    /* Both devices opened with the features of ours this judge uses. */
    void openWithFeatures() {
        // Reads ours.pd, so our physical device must already have been chosen when this is called.
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &offered);
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        // Only the bits the cases need are copied, and the others stay off. Copying the offered
        // value instead of setting true matters: asking for a feature the device lacks makes its
        // creation fail, while with the bit off just the cases that need it are skipped.
        VkPhysicalDeviceFeatures &f = features.features;
        f.imageCubeArray = offered.imageCubeArray;
        f.geometryShader = offered.geometryShader;
        f.tessellationShader = offered.tessellationShader;
        f.vertexPipelineStoresAndAtomics = offered.vertexPipelineStoresAndAtomics;
        f.fragmentStoresAndAtomics = offered.fragmentStoresAndAtomics;
        f.shaderStorageImageReadWithoutFormat = offered.shaderStorageImageReadWithoutFormat;
        f.shaderStorageImageWriteWithoutFormat = offered.shaderStorageImageWriteWithoutFormat;
        // Must come after the bits are filled in, as the devices are created from this structure.
        reopen(&features);
    }

    // Decides whether the image is created cube compatible, which a view of either cube type
    // requires.
    static bool cube(VkImageViewType v) {
        return v == VK_IMAGE_VIEW_TYPE_CUBE || v == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    }
    // With a qualifier the layout reads "binding = 0, rgba8i)", so the bracket follows the 0
    // directly only when no format is given. Sampled declarations have the same text, which is why
    // the binding is tested first.
    static bool withoutFormat(const Case &c) {
        return c.binding == Binding::Storage &&
               std::string(c.declarations).find("binding = 0)") != std::string::npos;
    }

    /* Whether our device offers what the case uses (lavapipe offers it
     * all); the reason when not. */
    bool offers(const Case &c, std::string *why) {
        // Expects why to be empty on entry; the first condition that holds gives the reason. The
        // control and geometry stages need vertexPipelineStoresAndAtomics besides their own
        // feature, since the program writes its results to a storage buffer from there, and
        // fragments need fragmentStoresAndAtomics for the same reason.
        if (c.view == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY && !offered.imageCubeArray)
            *why = "cube arrays";
        else if (c.stage == Stage::Control &&
                 !(offered.tessellationShader && offered.vertexPipelineStoresAndAtomics))
            *why = "tessellation";
        else if (c.stage == Stage::Geometry &&
                 !(offered.geometryShader && offered.vertexPipelineStoresAndAtomics))
            *why = "geometry";
        else if (c.stage == Stage::Fragment && !offered.fragmentStoresAndAtomics)
            *why = "fragment stores";
        else if (withoutFormat(c) && !(offered.shaderStorageImageReadWithoutFormat &&
                                       offered.shaderStorageImageWriteWithoutFormat))
            *why = "storage images without format";
        if (!why->empty())
            return false;
        // The features are in place, so what remains is whether the format can be used this way
        // with optimal tiling.
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            ours.pd, c.format, &p);
        VkFormatFeatureFlags need = c.binding == Binding::Storage
                                        ? VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT
                                        : VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
        if (c.filter == VK_FILTER_LINEAR)
            need |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
        // Every needed bit must be present; testing for a nonzero result would let a format
        // through that can be sampled but not filtered.
        if ((p.optimalTilingFeatures & need) != need)
            *why = "the format's features";
        return why->empty();
    }

    /* The program of the case's stage around its probe. */
    static std::string source(const Case &c) {
        // The version line has to come first in GLSL, and the extension line before any
        // declaration.
        std::string s = "#version 450\n";
        if (withoutFormat(c))
            s += "#extension GL_EXT_shader_image_load_formatted : require\n";
        // Stage layouts that give the invocation count. Four output vertices per patch mean four
        // control invocations. The geometry stage must declare an output, though its main emits no
        // vertex.
        switch (c.stage) {
        case Stage::Compute:
            s += "layout(local_size_x = 64) in;\n";
            break;
        case Stage::Control:
            s += "layout(vertices = 4) out;\n";
            break;
        case Stage::Geometry:
            s += "layout(points) in;\nlayout(points, max_vertices = 1) out;\n";
            break;
        case Stage::Fragment:
            break;
        }
        // In std430 an array of uvec4 has a stride of 16 bytes, which is what run() reckons with
        // when it sizes the buffer. Every case uses binding 1 for it, so binding 0 and 2 are left
        // for the image and the sampler.
        s += "layout(set = 0, binding = 1, std430) buffer Out { uvec4 o[]; };\n";
        // The order matters because GLSL needs a name declared before its use: the probe calls the
        // prelude's helpers and reads the declared image.
        s += c.declarations;
        s += kPrelude;
        s += c.probe;
        s += "void main() {\n";
        // Each stage derives a different i for each of its invocations, from 0 to 63, so that no
        // two write the same element of the buffer.
        switch (c.stage) {
        case Stage::Compute:
            s += "  uint i = gl_LocalInvocationIndex;\n";
            break;
        case Stage::Fragment:
            // Fragment coordinates lie at pixel centres and the conversion truncates: pixel (3, 2)
            // has (3.5, 2.5) and gives 2 * 8 + 3 = 19.
            s += "  uint i = uint(gl_FragCoord.y) * 8u + uint(gl_FragCoord.x);\n";
            break;
        case Stage::Control:
            // Invocation 2 of patch 5 gives 5 * 4 + 2 = 22. An outer level of 0 makes the
            // tessellator discard the patch after the control stage has written its results.
            s += "  uint i = uint(gl_PrimitiveID) * 4u + uint(gl_InvocationID);\n"
                 "  gl_TessLevelOuter[0] = 0.0;\n";
            break;
        case Stage::Geometry:
            // In a point list every vertex is a primitive, so the 64 vertices of the draw number
            // the invocations 0 to 63.
            s += "  uint i = uint(gl_PrimitiveIDIn);\n";
            break;
        }
        s += "  o[i] = probe(i);\n}\n";
        return s;
    }

    // What a run leaves for the comparison. waited is the result of the submit or, if that
    // succeeded, of the wait; both vectors stay empty unless it is VK_SUCCESS. image also stays
    // empty for sampled cases.
    struct Result {
        VkResult waited = VK_NOT_READY;
        std::vector<uint8_t> read, image;
    };

    /* The case on g: what the program wrote, and the image afterwards (a
     * storage case's). */
    Result run(const Gpu &g, const Case &c) {
        Result out;
        const VkDevice dev = g.device;
        const bool oneD = c.view == VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        // Transfer destination is for the upload; transfer source for the copy back of a storage
        // case.
        VkImageCreateInfo ci =
            drawkit::imageInfo2D(c.format, c.size, oneD ? 1 : c.size,
                                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                     (c.binding == Binding::Storage ? VK_IMAGE_USAGE_STORAGE_BIT
                                                                    : VK_IMAGE_USAGE_SAMPLED_BIT),
                                 VK_SAMPLE_COUNT_1_BIT);
        // The helper fills in a plain 2D image of one layer and level, so what the case changes is
        // set over it here. A 1D image also needs the height 1 passed above.
        ci.imageType = oneD ? VK_IMAGE_TYPE_1D : VK_IMAGE_TYPE_2D;
        ci.arrayLayers = c.layers;
        ci.mipLevels = c.levels;
        if (cube(c.view))
            ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        const VkImage image = boundImage(g, ci, &imageMemory);
        VkImageView view = VK_NULL_HANDLE;
        // The view takes the levels from baseLevel to the end. With 3 levels and baseLevel 1 that
        // is two levels, so an explicit lod of 1 in the shader reads the image's level 2.
        const VkImageSubresourceRange range{c.aspect, c.baseLevel, c.levels - c.baseLevel, 0,
                                            c.layers};
        EXPECT_EQ(drawkit::createView(kit(g), image, c.view, c.format, range, &view), VK_SUCCESS);
        VkSampler sampler = VK_NULL_HANDLE;
        // A storage image is accessed without a sampler; the handle then stays null, which
        // vkDestroySampler accepts.
        if (c.binding != Binding::Storage) {
            VkSamplerCreateInfo si{};
            si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            si.magFilter = si.minFilter = c.filter;
            // With nearest a fractional lod picks one level, with linear it blends two: lod 0.5
            // over a base level of 1 mixes the image's levels 1 and 2 equally.
            si.mipmapMode = c.filter == VK_FILTER_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                         : VK_SAMPLER_MIPMAP_MODE_NEAREST;
            si.addressModeU = si.addressModeV = si.addressModeW = c.address;
            si.borderColor = c.border;
            si.compareEnable = c.compareEnable;
            si.compareOp = c.compare;
            // Beyond the last level of every case. Left at 0 it would clamp each lod to the view's
            // first level, and the mip cases would never read the others.
            si.maxLod = 16.0f;
            EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(dev, &si, nullptr, &sampler),
                      VK_SUCCESS);
        }

        // One mask for all graphics stages, so the same layout fits the fragment, control and
        // geometry cases.
        const VkShaderStageFlags stages =
            c.stage == Stage::Compute ? VK_SHADER_STAGE_COMPUTE_BIT : VK_SHADER_STAGE_ALL_GRAPHICS;
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0,
             c.binding == Binding::Storage    ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
             : c.binding == Binding::Combined ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER
                                              : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
             1, stages, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr}};
        // Only separate cases declare binding 2. The type at binding 0 must match how the
        // declarations name the image.
        if (c.binding == Binding::Separate)
            bindings.push_back({2, VK_DESCRIPTOR_TYPE_SAMPLER, 1, stages, nullptr});
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g, bindings, &setLayout, &pool);
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});

        // The depth is 1 as none of the images here is 3D; the array layers carry the rest.
        const Layout l = layoutOf(c.format, c.size, 1, c.layers, c.levels, oneD);
        // The seed depends only on the format, so both devices start from the same texels. That is
        // what makes their results comparable.
        HostBuffer texels = hostBuffer(g, l.size, 0x5EED0u + c.format);
        // Has to happen before the submit, since the copy reads these bytes on the device.
        makeReadable(c.format, l, texels.bytes);
        // Receives the image after a storage case. For other cases nothing is copied into it and
        // it is not read.
        HostBuffer after = hostBuffer(g, l.size, 0, 0xCD);
        const VkDeviceSize readSize = kInvocations * 16;
        HostBuffer read = hostBuffer(g, readSize, 0, 0xCD, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

        // Storage images must be in the general layout and sampled images may be, so one layout
        // serves every kind of case, in the descriptor as in the barriers.
        const VkImageLayout used = VK_IMAGE_LAYOUT_GENERAL;
        // Only a combined descriptor takes the sampler here; a separate one gets it at binding 2
        // below.
        const VkDescriptorImageInfo imageInfo{
            c.binding == Binding::Combined ? sampler : VK_NULL_HANDLE, view, used};
        drawkit::writeDescriptor(kit(g), set, 0, bindings[0].descriptorType, &imageInfo, nullptr);
        const VkDescriptorBufferInfo readInfo{read.buffer, 0, readSize};
        drawkit::writeDescriptor(kit(g), set, 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr,
                                 &readInfo);
        if (c.binding == Binding::Separate) {
            const VkDescriptorImageInfo samplerInfo{sampler, VK_NULL_HANDLE, used};
            drawkit::writeDescriptor(kit(g), set, 2, VK_DESCRIPTOR_TYPE_SAMPLER, &samplerInfo,
                                     nullptr);
        }

        /* The program. */
        std::vector<uint32_t> code =
            icdtest::glslToSpirv(source(c).c_str(), c.stage == Stage::Compute    ? "comp"
                                                    : c.stage == Stage::Fragment ? "frag"
                                                    : c.stage == Stage::Control  ? "tesc"
                                                                                 : "geom");
        // The module must be changed before the shader module is created from it. The sampled
        // operand tells the kinds apart: 1 for a sampled image, 2 for a storage image.
        if (c.formatOperand != 0)
            setImageFormat(code, c.binding == Binding::Storage ? 2u : 1u, c.formatOperand);
        // Two ways to run the probe: readingProgram() for compute and fragment, a pipeline built
        // here for control and geometry. Only one of reading.pipeline and pipeline gets set, and
        // the recording below chooses by which one is not null.
        ReadingProgram reading;
        // Slots for vertex, the judged stage, evaluation and fragment. The slot of the evaluation
        // shader stays null for geometry, and all do for compute and fragment; destroying null is
        // allowed.
        VkShaderModule modules[4] = {};
        VkRenderPass pass = VK_NULL_HANDLE;
        VkFramebuffer target = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        if (c.stage == Stage::Compute || c.stage == Stage::Fragment) {
            reading = readingProgram(g, code, c.stage == Stage::Fragment, layout, 8, 8);
        } else {
            /* 64 invocations of a middle stage: 16 patches of 4 control
             * points, or 64 points; nothing reaches the rasteriser. */
            modules[0] = module(g,
                                "#version 450\n"
                                "void main() { gl_Position = vec4(0.0); }\n",
                                "vert");
            modules[1] = module(g, code);
            // A pipeline with a control shader must have an evaluation shader too, although its
            // output is not used.
            if (c.stage == Stage::Control)
                modules[2] = module(g,
                                    "#version 450\n"
                                    "layout(quads) in;\n"
                                    "void main() { gl_Position = vec4(0.0); }\n",
                                    "tese");
            modules[3] = module(g, "#version 450\nvoid main() {}\n", "frag");
            // The pass and the framebuffer have no attachments, as the results leave through the
            // storage buffer.
            pass = renderPass(g, {}, 0, false, false);
            target = framebuffer(g, pass, {}, 8, 8);
            drawkit::GraphicsPipelineState ps;
            ps.vertex = modules[0];
            if (c.stage == Stage::Control) {
                ps.tessControl = modules[1];
                ps.tessEvaluation = modules[2];
                // Must divide the 64 vertices into the 16 patches that the index in source()
                // counts on.
                ps.patchControlPoints = 4;
                ps.assembly.topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
            } else {
                ps.geometry = modules[1];
                ps.assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
            }
            ps.fragment = modules[3];
            ps.layout = layout;
            ps.pass = pass;
            // The extent is given to the pipeline because this path records no viewport or
            // scissor, unlike the run() of MipTargetsJudge, which sets both for every pass.
            ps.fixedExtent = {8, 8};
            pipeline = graphicsPipeline(g, ps);
        }

        VkCommandBuffer cb = beginOne(g);
        // Names every aspect of the format, not just the viewed one: both aspects of a
        // depth/stencil image are uploaded, and a layout change of such an image covers the two
        // together unless a further feature is enabled.
        const VkImageSubresourceRange whole{c.aspect == kColour               ? kColour
                                            : c.format == VK_FORMAT_D16_UNORM ? kDepth
                                                                              : kDepth | kStencil,
                                            0, c.levels, 0, c.layers};
        // Leaving the undefined layout may discard the contents, which costs nothing here because
        // the copy then writes every level and layer.
        barrierAll(cb, drawkit::layoutBarrier(image, whole, VK_IMAGE_LAYOUT_UNDEFINED,
                                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                              VK_ACCESS_TRANSFER_WRITE_BIT));
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, texels.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            uint32_t(l.regions.size()), l.regions.data());
        // Without this the program could read texels before the copy has finished, or in the wrong
        // layout.
        barrierAll(cb,
                   drawkit::layoutBarrier(image, whole, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, used,
                                          VK_ACCESS_TRANSFER_WRITE_BIT,
                                          VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT));
        // With no pipeline at all nothing is drawn, but the rest is still recorded and submitted.
        if (reading.pipeline != VK_NULL_HANDLE) {
            recordReading(cb, reading, layout, set);
        } else if (pipeline != VK_NULL_HANDLE) {
            VkRenderPassBeginInfo rb{};
            rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rb.renderPass = pass;
            rb.framebuffer = target;
            rb.renderArea.extent = {8, 8};
            fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb,
                                                                 VK_SUBPASS_CONTENTS_INLINE);
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                           pipeline);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
            // 64 vertices: 16 patches of 4, or 64 points.
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, kInvocations, 1, 0, 0);
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        }
        // Copies back all layers, so a store to the wrong texel or layer shows as well as a
        // missing one. The barrier makes the program's stores complete before the copy reads them.
        if (c.binding == Binding::Storage) {
            barrierAll(cb, drawkit::layoutBarrier(
                               image, whole, used, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                               VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT));
            fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
                cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, after.buffer,
                uint32_t(l.regions.size()), l.regions.data());
        }
        // Waiting for the queue does not by itself make device writes visible to the host. This
        // barrier does so for the program's results and for the copied image.
        VkMemoryBarrier toHost{};
        toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                                             &toHost, 0, nullptr, 0, nullptr);
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        out.waited = fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE);
        // A failed submit keeps its own error, and there is nothing to wait for.
        if (out.waited == VK_SUCCESS)
            out.waited = fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue);
        if (out.waited == VK_SUCCESS) {
            out.read = bytesOf(read, readSize);
            if (c.binding == Binding::Storage)
                out.image = bytesOf(after, l.size);
        }
        // The flag tells the fixture of the loss. The command buffer is left alone then, because
        // its work may still count as pending and a pending one must not be freed.
        if (out.waited == VK_ERROR_DEVICE_LOST)
            deviceLost = true;
        else
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(dev, g.pool, 1, &cb);

        // Everything goes in the end, after a failure too. Views are destroyed before their image
        // and the image before its memory is freed. The descriptor set has no call of its own,
        // since it goes with its pool.
        release(g, reading);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, target, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        for (VkShaderModule m : modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        release(g, read);
        release(g, after);
        release(g, texels);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, setLayout,
                                                                             nullptr);
        fn<PFN_vkDestroySampler>("vkDestroySampler")(dev, sampler, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, imageMemory, nullptr);
        return out;
    }

    /* Runs every case the row offers on both devices; the bytes must agree. */
    void judgeAll(const Case *cases, size_t count) {
        // Returns from here if the devices cannot be opened, so no case runs on handles that do
        // not exist.
        ASSERT_NO_FATAL_FAILURE(openWithFeatures());
        size_t judged = 0;
        for (size_t k = 0; k < count; ++k) {
            const Case &c = cases[k];
            SCOPED_TRACE(c.name);
            // Made anew for each case, since offers() takes an empty string to mean that nothing
            // is missing.
            std::string why;
            if (!offers(c, &why)) {
                std::printf("%s: not offered on this row (%s)\n", c.name, why.c_str());
                continue;
            }
            ++judged;
            // The count is taken before the case, so only draws refused during it make the
            // comparison below fail. A refused draw is thus reported with its reason and not just
            // as differing bytes.
            const size_t refused = kal_shader_core_testctl_refused_draws();
            // Lavapipe's result is the reference. If it fails there is nothing to judge against,
            // so the assertion ends the whole test, while a failure of our device only ends the
            // case.
            const Result theirs = run(lavapipe, c);
            const Result mine = run(ours, c);
            ASSERT_EQ(theirs.waited, VK_SUCCESS) << "lavapipe ran the case";
            EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refused)
                << "refused: " << kal_shader_core_testctl_last_refusal();
            EXPECT_EQ(mine.waited, VK_SUCCESS) << "our device ran the case";
            if (mine.waited != VK_SUCCESS) {
                /* The lost device's work never ends: both devices anew. */
                ASSERT_NO_FATAL_FAILURE(reopen(&features));
                // The results are empty after a failed run, so comparing them would only add noise
                // to the failure already reported.
                continue;
            }
            // The first comparison is of what the program read, the second of the image it stored
            // to; for sampled cases the second has no bytes on either side.
            expectSameBytes(mine.read, theirs.read);
            expectSameBytes(mine.image, theirs.image);
        }
        // Skipped cases do not fail the test, so this count is the way to see that a row judged
        // few cases or none.
        std::printf("%zu of %zu cases judged\n", judged, count);
    }
};

// The row count comes from the array itself, so a row added to the table is judged without a
// change here.
TEST_F(ImageKindsJudge, StorageImagesAgree) {
    judgeAll(kStorageCases, sizeof kStorageCases / sizeof kStorageCases[0]);
}

// Runs on a fixture of its own, so a loss during the storage cases does not reach these.
TEST_F(ImageKindsJudge, SampledImagesAgree) {
    judgeAll(kSampledCases, sizeof kSampledCases / sizeof kSampledCases[0]);
}

/* Draws into every slice or face of every level of a 3D or cube colour
 * target, each pass with a depth/stencil target of the level's size: two
 * triangles overlapping at different depths over a cleared level. */
struct TargetCase {
    // Names the case in the trace of a failure and in the line printed when it is skipped.
    const char *name;
    VkFormat format;
    // True gives a 3D image of depth 4, whose slices halve with each level (4, 2, 1, so 7 passes);
    // false gives a cube, whose 6 faces stay the same at each level (18 passes).
    bool threeD;
    bool dedicated; /* both images in allocations of their own */
};
// Each format has a 3D and a cube row, and each shape has one row with dedicated allocations.
const TargetCase kTargetCases[] = {
    {"3d_a2b10g10r10", VK_FORMAT_A2B10G10R10_UNORM_PACK32, true, false},
    {"3d_a1r5g5b5", VK_FORMAT_A1R5G5B5_UNORM_PACK16, true, false},
    {"3d_r8g8b8a8_dedicated", VK_FORMAT_R8G8B8A8_UNORM, true, true},
    {"cube_r8g8b8a8", VK_FORMAT_R8G8B8A8_UNORM, false, false},
    {"cube_a2b10g10r10_dedicated", VK_FORMAT_A2B10G10R10_UNORM_PACK32, false, true},
    {"cube_a1r5g5b5", VK_FORMAT_A1R5G5B5_UNORM_PACK16, false, false},
};
// The levels are 8, 4 and 2 texels wide. With a depth of 4 in run() the last level of a 3D image
// has a single slice.
constexpr uint32_t kTargetSize = 8, kTargetLevels = 3;
constexpr VkFormat kDepthStencil = VK_FORMAT_D24_UNORM_S8_UINT;

// The first triangle lies flat at depth 0.6; the second runs from 0.1 to 0.9 and so passes through
// that depth. Which of them shows where they overlap depends on the depth test at each pixel and
// not on the draw order alone. fract keeps colours within 0 to 1: -0.9 * 2.3 + 0.3 = -1.77 becomes
// 0.23. Alpha tells the two apart.
const char *kTargetVertex =
    "#version 450\n"
    "layout(location = 0) out vec4 colour;\n"
    "const vec3 kPos[6] = vec3[](vec3(-0.9, -0.9, 0.6), vec3(0.8, -0.6, 0.6),\n"
    "  vec3(-0.5, 0.9, 0.6), vec3(-0.8, 0.1, 0.2), vec3(0.9, 0.9, 0.9), vec3(0.7, -0.9, 0.1));\n"
    "void main() {\n"
    "  gl_Position = vec4(kPos[gl_VertexIndex], 1.0);\n"
    "  colour = vec4(fract(kPos[gl_VertexIndex] * 2.3 + 0.3), gl_VertexIndex < 3 ? 1.0 : 0.0);\n"
    "}\n";
const char *kTargetFragment = "#version 450\n"
                              "layout(location = 0) in vec4 colour;\n"
                              "layout(location = 0) out vec4 o;\n"
                              "void main() { o = colour; }\n";

// Fixture of the render target test. It asks for no features and uses the devices as the base
// class opens them. The test calls offers(), then run() for both devices; run() draws every slice
// or face in a pass of its own within one command buffer and then copies all levels into one
// buffer.
class MipTargetsJudge : public icdtest::LoaderJudge {
  protected:
    MipTargetsJudge() { validate = true; }

    /* An image of g bound to memory of its own, dedicated when asked. */
    VkImage image(const Gpu &g, const VkImageCreateInfo &ci, bool dedicated,
                  VkDeviceMemory *memory) {
        if (!dedicated)
            return boundImage(g, ci, memory);
        // The image is made first because its requirements, and the handle in the dedicated info,
        // are needed for the allocation. The caller owns both and must destroy the image before
        // freeing the memory.
        VkImage im = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateImage>("vkCreateImage")(g.device, &ci, nullptr, &im), VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(g.device, im, &req);
        VkMemoryDedicatedAllocateInfo di{};
        di.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
        di.image = im;
        VkMemoryAllocateInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        ai.pNext = &di;
        // A dedicated allocation must have exactly the size the image requires, and the image must
        // be bound at offset 0.
        ai.allocationSize = req.size;
        // No property is asked for, so only the types the image allows limit the choice.
        ai.memoryTypeIndex = drawkit::memoryTypeOf(g.memory, req.memoryTypeBits, 0);
        EXPECT_EQ(fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &ai, nullptr, memory),
                  VK_SUCCESS);
        EXPECT_EQ(fn<PFN_vkBindImageMemory>("vkBindImageMemory")(g.device, im, *memory, 0),
                  VK_SUCCESS);
        return im;
    }

    // bytes holds all levels in the order of the copy regions and stays empty unless waited is
    // VK_SUCCESS.
    struct Result {
        VkResult waited = VK_NOT_READY;
        std::vector<uint8_t> bytes;
    };
    Result run(const Gpu &g, const TargetCase &c) {
        Result out;
        const VkDevice dev = g.device;
        const uint32_t bytes = texelBytes(c.format, kColour);
        VkImageCreateInfo ci = drawkit::imageInfo2D(c.format, kTargetSize, kTargetSize,
                                                    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                                    VK_SAMPLE_COUNT_1_BIT);
        ci.mipLevels = kTargetLevels;
        // The compatibility flag is what allows 2D views of single slices of a 3D image, which the
        // framebuffers below need. A 3D image has one layer and counts its slices as depth.
        if (c.threeD) {
            ci.imageType = VK_IMAGE_TYPE_3D;
            ci.extent.depth = 4;
            ci.flags = VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
        } else {
            ci.arrayLayers = 6;
            ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        }
        VkDeviceMemory colourMemory = VK_NULL_HANDLE, depthMemory = VK_NULL_HANDLE;
        const VkImage colour = image(g, ci, c.dedicated, &colourMemory);
        // One layer with the same three levels. All slices or faces of a level draw with the same
        // depth level, which works because each pass clears it first.
        VkImageCreateInfo di = drawkit::imageInfo2D(kDepthStencil, kTargetSize, kTargetSize,
                                                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                                                    VK_SAMPLE_COUNT_1_BIT);
        di.mipLevels = kTargetLevels;
        const VkImage depth = image(g, di, c.dedicated, &depthMemory);

        // No layout barrier is recorded in this method, so the copy at the end relies on this pass
        // leaving each colour level in the transfer source layout.
        const VkRenderPass pass = renderPass(
            g,
            {drawkit::clearedAttachment(c.format), drawkit::clearedDepthAttachment(kDepthStencil)},
            1, false, true);
        const VkShaderModule vertex = module(g, kTargetVertex, "vert");
        const VkShaderModule fragment = module(g, kTargetFragment, "frag");
        const VkPipelineLayout layout = pipelineLayout(g);
        drawkit::GraphicsPipelineState ps;
        ps.vertex = vertex;
        ps.fragment = fragment;
        ps.layout = layout;
        ps.pass = pass;
        ps.hasDepthStencil = true;
        ps.depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        ps.depthStencil.depthTestEnable = VK_TRUE;
        ps.depthStencil.depthWriteEnable = VK_TRUE;
        // A strict compare: the later triangle replaces the earlier one only where it is nearer.
        ps.depthStencil.depthCompareOp = VK_COMPARE_OP_LESS;
        ps.blends = {drawkit::writeWhole()};
        // No extent is fixed here because the side changes with the level; the viewport and
        // scissor are set while recording.
        const VkPipeline pipeline = graphicsPipeline(g, ps);

        // The recorded passes refer to these views and framebuffers, so they are collected and
        // destroyed only after the queue has gone idle.
        std::vector<VkImageView> views;
        std::vector<VkFramebuffer> framebuffers;
        std::vector<VkBufferImageCopy> regions;
        VkDeviceSize size = 0;
        VkCommandBuffer cb = beginOne(g);
        for (uint32_t level = 0; level < kTargetLevels; ++level) {
            const uint32_t side = kTargetSize >> level;
            // For a 3D image the slices are 4, 2 and 1 for the three levels. The 4 is the depth
            // given to the image above and has to change with it.
            const uint32_t slices = c.threeD ? std::max(1u, 4u >> level) : 6u;
            VkImageView depthView = VK_NULL_HANDLE;
            // A framebuffer can be no larger than its attachments, so the depth view is of the
            // same level, and so the same side, as the colour view.
            EXPECT_EQ(drawkit::createView(kit(g), depth, VK_IMAGE_VIEW_TYPE_2D, kDepthStencil,
                                          {kDepth | kStencil, level, 1, 0, 1}, &depthView),
                      VK_SUCCESS);
            views.push_back(depthView);
            for (uint32_t s = 0; s < slices; ++s) {
                VkImageView v = VK_NULL_HANDLE;
                // The base layer s picks a face of a cube or, for the 3D image, a depth slice of
                // that level.
                EXPECT_EQ(drawkit::createView(kit(g), colour, VK_IMAGE_VIEW_TYPE_2D, c.format,
                                              {kColour, level, 1, s, 1}, &v),
                          VK_SUCCESS);
                views.push_back(v);
                const VkFramebuffer fb = framebuffer(g, pass, {v, depthView}, side, side);
                framebuffers.push_back(fb);
                VkClearValue clears[2] = {};
                /* Clear colours clear of the halfway points between two
                 * codes of every format, whose rounding may go either
                 * way. */
                clears[0].color = {{0.11f * float(level + 1), 0.13f * float(s + 1), 0.4f, 1.0f}};
                // The farthest depth, so the first triangle passes wherever it covers, and nothing
                // remains from the previous slice that used this depth level.
                clears[1].depthStencil = {1.0f, 0};
                VkRenderPassBeginInfo rb{};
                rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
                rb.renderPass = pass;
                rb.framebuffer = fb;
                rb.renderArea.extent = {side, side};
                rb.clearValueCount = 2;
                rb.pClearValues = clears;
                fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb,
                                                                     VK_SUBPASS_CONTENTS_INLINE);
                fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                               pipeline);
                // The viewport covers the whole level, so the same two triangles are drawn at
                // every size.
                const VkViewport viewport{0, 0, float(side), float(side), 0, 1};
                const VkRect2D scissor{{0, 0}, {side, side}};
                fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &viewport);
                fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &scissor);
                fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 6, 1, 0, 0);
                fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
            }
            VkBufferImageCopy r{};
            r.bufferOffset = size;
            // A 3D level is copied as one layer with its slices as the extent's depth, a cube
            // level as six layers of depth 1. Either way the region holds side * side * slices
            // texels.
            r.imageSubresource = {kColour, level, 0, c.threeD ? 1u : 6u};
            r.imageExtent = {side, side, c.threeD ? slices : 1u};
            regions.push_back(r);
            // Needs no rounding, since each region is a multiple of its texel size. A cube of
            // 2-byte texels takes 768, 192 and 48 bytes, at offsets 0, 768 and 960, in all 1008.
            size += VkDeviceSize(side) * side * slices * bytes;
        }
        // Made after the loop because only then is the total size known; the copy follows in the
        // same command buffer.
        HostBuffer readback = hostBuffer(g, size, 0, 0xCD);
        fn<PFN_vkCmdCopyImageToBuffer>("vkCmdCopyImageToBuffer")(
            cb, colour, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer,
            uint32_t(regions.size()), regions.data());
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        VkSubmitInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        out.waited = fn<PFN_vkQueueSubmit>("vkQueueSubmit")(g.queue, 1, &si, VK_NULL_HANDLE);
        if (out.waited == VK_SUCCESS)
            out.waited = fn<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(g.queue);
        // A failed run leaves no bytes, and the test then skips the comparison.
        if (out.waited == VK_SUCCESS)
            out.bytes = bytesOf(readback, size);
        // As in ImageKindsJudge::run(), a command buffer on a lost device is not freed.
        if (out.waited == VK_ERROR_DEVICE_LOST)
            deviceLost = true;
        else
            fn<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers")(dev, g.pool, 1, &cb);

        release(g, readback);
        // Framebuffers go before the views they were made from, and the views, those of the depth
        // levels among them, before the images.
        for (VkFramebuffer f : framebuffers)
            fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, f, nullptr);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, v, nullptr);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, vertex, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, fragment, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, colour, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, depth, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, colourMemory, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, depthMemory, nullptr);
        return out;
    }

    // Asks our device only, and about optimal tiling: the case needs its colour format and the
    // shared depth/stencil format as attachments.
    bool offers(const TargetCase &c) {
        VkFormatProperties p{}, d{};
        auto props =
            fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
        props(ours.pd, c.format, &p);
        props(ours.pd, kDepthStencil, &d);
        return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0 &&
               (d.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
    }
};

TEST_F(MipTargetsJudge, LevelsOf3DAndCubeTargetsAgree) {
    size_t judged = 0;
    for (const TargetCase &c : kTargetCases) {
        SCOPED_TRACE(c.name);
        if (!offers(c)) {
            std::printf("%s: not offered on this row\n", c.name);
            continue;
        }
        ++judged;
        // Read before both runs, so that the later comparison covers this case alone.
        const size_t refused = kal_shader_core_testctl_refused_draws();
        const Result theirs = run(lavapipe, c);
        const Result mine = run(ours, c);
        // Without the reference no case can be judged, so this ends the test.
        ASSERT_EQ(theirs.waited, VK_SUCCESS) << "lavapipe ran the case";
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refused)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        EXPECT_EQ(mine.waited, VK_SUCCESS) << "our device ran the case";
        if (mine.waited != VK_SUCCESS) {
            // Opened again without a feature chain, since this fixture asked for none in the first
            // place. A failure to reopen ends the test.
            ASSERT_NO_FATAL_FAILURE(reopen(nullptr));
            continue;
        }
        expectSameBytes(mine.bytes, theirs.bytes);
    }
    // Cases that are not offered pass silently apart from their printed line, so the count shows
    // how much was really compared.
    std::printf("%zu of %zu cases judged\n", judged, sizeof kTargetCases / sizeof kTargetCases[0]);
}

} // namespace
