// Texture lookups. By value: each case is one compute shader that reads a
// texture bound at binding 1 and writes vec4 results; our compile runs in
// the reference interpreter's texture unit with the same texels, levels,
// layers and sampler state, and lavapipe runs glslangValidator's module;
// the results must be equal (nearest filtering and texel fetches) or within
// a small bound (linear filtering). By instruction: the modifier and load
// pair each sampler kind and lookup function generate, and the companion
// uniforms a sampler gets, once each per compile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "compute_compile.h"
#include "compute_spirv.h"
#include "emitter_fixture.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "kal_testctl.h"
#include "lavapipe_runner.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_caps.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace texture_test {

namespace {

using codegen_test::F;
using codegen_test::W;

// The texture of a case: kind, sizes and sampler state; the texels are
// made from their position so each names where it came from.
struct Tex {
    uint32_t kind; // tscTEX_*
    uint32_t width, height, depth, levels;
    bool integer = false;
    uint32_t filter = tscTEX_NEAREST, mip = tscTEX_NEAREST;
    uint32_t wrap = tscTEX_CLAMP_TO_EDGE;
    bool shadow = false; // a depth texture compared with less-or-equal
};

struct Case {
    const char *name;
    const char *version; // "310 es" or "430"
    const char *sampler; // the sampler's GLSL type
    Tex tex;
    const char *body; // reads d.c[0..3], writes d.o[0..7]
    float bound;      // 0: bit-exact
    const char *functions = "";
    // Rectangle textures: Vulkan has none, so lavapipe samples the same
    // image as a sampler2D (judgeSampler) with judgeBody, which reads it at
    // the normalised coordinates p / size, the rectangle's texel coordinates
    // p divided by its size.
    const char *judgeSampler = nullptr;
    const char *judgeBody = nullptr;
    uint32_t caps = 0; // 2: the hardware takes rectangle texel coordinates
    // An extension our compile enables (lavapipe's sampler2D form needs
    // none).
    const char *extension = nullptr;
};

// The level-l slices of a texture (3D depth, array layers, cube faces).
uint32_t Slices(const Tex &t, uint32_t level) {
    switch (t.kind) {
    case tscTEX_3D:
        return std::max(t.depth >> level, 1u);
    case tscTEX_CUBE:
        return 6;
    case tscTEX_CUBE_ARRAY:
        return 6 * t.depth;
    case tscTEX_1D_ARRAY:
    case tscTEX_2D_ARRAY:
        return t.depth;
    default:
        return 1;
    }
}

uint32_t Rows(const Tex &t, uint32_t level) {
    return t.kind == tscTEX_1D || t.kind == tscTEX_1D_ARRAY ? 1u : std::max(t.height >> level, 1u);
}

std::vector<uint32_t> Texels(const Tex &t) {
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l < t.levels; ++l)
        for (uint32_t s = 0; s < Slices(t, l); ++s)
            for (uint32_t y = 0; y < Rows(t, l); ++y)
                for (uint32_t x = 0; x < std::max(t.width >> l, 1u); ++x)
                    for (uint32_t c = 0; c < 4; ++c) {
                        const int32_t v =
                            (int32_t)(x % 97 + 100 * y + 1000 * s + 10000 * l) * (c == 1 ? -1 : 1) +
                            (int32_t)c;
                        if (t.shadow)
                            out.push_back(
                                W((float)((x * 7 + y * 13 + s * 5 + l * 3) % 16) / 16.0f));
                        else
                            out.push_back(t.integer ? (uint32_t)v : W((float)v * 0.125f));
                    }
    return out;
}

lavapipe::Runner::Texture Judged(const Tex &t) {
    lavapipe::Runner::Texture j;
    j.width = t.width;
    j.height = Rows(t, 0);
    j.levels = t.levels;
    j.texels = Texels(t);
    j.format = t.integer ? VK_FORMAT_R32G32B32A32_SINT : VK_FORMAT_R32G32B32A32_SFLOAT;
    if (t.shadow) {
        std::vector<uint32_t> depth;
        for (size_t i = 0; i < j.texels.size(); i += 4)
            depth.push_back(j.texels[i]);
        j.texels = depth;
        j.format = VK_FORMAT_D32_SFLOAT;
        j.compare = true;
        j.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    }
    j.filter = t.filter == tscTEX_LINEAR ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    j.mip = t.mip == tscTEX_LINEAR ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    const VkSamplerAddressMode wrap = t.wrap == tscTEX_REPEAT ? VK_SAMPLER_ADDRESS_MODE_REPEAT
                                      : t.wrap == tscTEX_MIRRORED_REPEAT
                                          ? VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT
                                          : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    j.wrap[0] = j.wrap[1] = j.wrap[2] = wrap;
    switch (t.kind) {
    case tscTEX_1D:
        j.type = VK_IMAGE_TYPE_1D;
        j.view = VK_IMAGE_VIEW_TYPE_1D;
        break;
    case tscTEX_1D_ARRAY:
        j.type = VK_IMAGE_TYPE_1D;
        j.view = VK_IMAGE_VIEW_TYPE_1D_ARRAY;
        j.layers = t.depth;
        break;
    case tscTEX_3D:
        j.type = VK_IMAGE_TYPE_3D;
        j.view = VK_IMAGE_VIEW_TYPE_3D;
        j.depth = t.depth;
        break;
    case tscTEX_CUBE:
        j.view = VK_IMAGE_VIEW_TYPE_CUBE;
        j.layers = 6;
        break;
    case tscTEX_2D_ARRAY:
        j.view = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        j.layers = t.depth;
        break;
    case tscTEX_CUBE_ARRAY:
        j.view = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        j.layers = 6 * t.depth;
        break;
    default:
        break;
    }
    return j;
}

// Coordinates the cases read: d.c[0..3].
const float kCoords[4][4] = {
    {0.3f, 0.6f, 0.45f, 1.0f},
    {0.9f, 0.1f, 1.6f, 2.0f},
    {-0.4f, 1.3f, -1.2f, 0.5f},
    {0.55f, 0.2f, 0.8f, 1.5f},
};

const Case kCases[] = {
    {"2d-levels",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 3},
     "d.o[0] = textureLod(s, d.c[0].xy, 0.0); d.o[1] = textureLod(s, d.c[1].xy, 1.0);\n"
     "d.o[2] = textureLod(s, d.c[3].xy, 2.0); d.o[3] = textureLod(s, d.c[0].xy, 1.2);\n"
     "d.o[4] = textureLod(s, d.c[3].xy, 7.0);\n",
     0.0f},
    {"2d-fetch",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 3},
     "d.o[0] = texelFetch(s, ivec2(0, 0), 0); d.o[1] = texelFetch(s, ivec2(7, 3), 0);\n"
     "d.o[2] = texelFetch(s, ivec2(3, 1), 1); d.o[3] = texelFetch(s, ivec2(1, 0), 2);\n"
     "d.o[4] = texelFetch(s, ivec2(int(d.c[1].w), 1), 0);\n",
     0.0f},
    {"2d-linear",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 3, false, tscTEX_LINEAR, tscTEX_LINEAR},
     "d.o[0] = textureLod(s, d.c[0].xy, 0.0); d.o[1] = textureLod(s, d.c[3].xy, 0.5);\n"
     "d.o[2] = textureLod(s, d.c[1].xy, 1.25);\n",
     0.02f},
    {"2d-repeat",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 1, false, tscTEX_NEAREST, tscTEX_NEAREST, tscTEX_REPEAT},
     "d.o[0] = textureLod(s, d.c[2].xy, 0.0); d.o[1] = textureLod(s, d.c[1].zw, 0.0);\n",
     0.0f},
    {"2d-mirror",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 1, false, tscTEX_NEAREST, tscTEX_NEAREST, tscTEX_MIRRORED_REPEAT},
     "d.o[0] = textureLod(s, d.c[2].xy, 0.0); d.o[1] = textureLod(s, d.c[1].zw, 0.0);\n",
     0.0f},
    {"2d-offsets",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 3},
     "d.o[0] = textureLodOffset(s, d.c[0].xy, 0.0, ivec2(1, -1));\n"
     "d.o[1] = textureLodOffset(s, d.c[3].xy, 1.0, ivec2(-2, 1));\n"
     "d.o[2] = texelFetchOffset(s, ivec2(2, 1), 0, ivec2(3, 1));\n"
     "d.o[3] = texelFetchOffset(s, ivec2(1, 0), 1, ivec2(1, 1));\n",
     0.0f},
    {"2d-grad",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 8, 1, 3},
     "d.o[0] = textureGrad(s, d.c[0].xy, vec2(0.25, 0.0), vec2(0.0, 0.25));\n"
     "d.o[1] = textureGrad(s, d.c[3].xy, vec2(0.125, 0.0), vec2(0.0, 0.0625));\n"
     "d.o[2] = textureGrad(s, d.c[1].xy, vec2(0.0, 0.0), vec2(0.0, 0.5));\n",
     0.0f},
    {"2d-proj",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 3},
     "d.o[0] = textureProjLod(s, vec3(d.c[1].xy, 2.0), 0.0);\n"
     "d.o[1] = textureProjLod(s, vec4(d.c[0].xy, 0.7, 0.5), 1.0);\n"
     "d.o[2] = textureProjLodOffset(s, vec3(d.c[3].xy * 2.0, 2.0), 0.0, ivec2(1, 1));\n",
     0.0f},
    {"2d-array",
     "310 es",
     "sampler2DArray",
     {tscTEX_2D_ARRAY, 4, 4, 3, 2},
     "d.o[0] = textureLod(s, vec3(d.c[0].xy, 1.6), 0.0);\n"
     "d.o[1] = textureLod(s, vec3(d.c[1].xy, -1.2), 1.0);\n"
     "d.o[2] = textureLod(s, vec3(d.c[3].xy, 9.0), 0.0);\n"
     "d.o[3] = texelFetch(s, ivec3(3, 2, 1), 0); d.o[4] = texelFetch(s, ivec3(1, 1, 2), 1);\n"
     "d.o[5] = textureLodOffset(s, vec3(d.c[0].xy, 2.0), 0.0, ivec2(1, 1));\n",
     0.0f},
    {"3d",
     "310 es",
     "sampler3D",
     {tscTEX_3D, 4, 4, 4, 2},
     "d.o[0] = textureLod(s, d.c[0].xyz, 0.0); d.o[1] = textureLod(s, d.c[3].xyz, 1.0);\n"
     "d.o[2] = texelFetch(s, ivec3(3, 2, 1), 0); d.o[3] = texelFetch(s, ivec3(1, 0, 1), 1);\n"
     "d.o[4] = textureProjLod(s, vec4(d.c[3].xyz, 1.25), 0.0);\n",
     0.0f},
    {"cube",
     "310 es",
     "samplerCube",
     {tscTEX_CUBE, 4, 4, 1, 1},
     "d.o[0] = textureLod(s, vec3(1.0, 0.2, -0.3), 0.0);\n"
     "d.o[1] = textureLod(s, vec3(-1.0, -0.6, 0.3), 0.0);\n"
     "d.o[2] = textureLod(s, vec3(0.1, 1.0, 0.7), 0.0);\n"
     "d.o[3] = textureLod(s, vec3(0.3, -1.0, -0.6), 0.0);\n"
     "d.o[4] = textureLod(s, vec3(-0.3, 0.6, 1.0), 0.0);\n"
     "d.o[5] = textureLod(s, vec3(0.6, 0.3, -1.0), 0.0);\n",
     0.0f},
    {"isampler2d",
     "310 es",
     "isampler2D",
     {tscTEX_2D, 8, 4, 1, 2, true},
     "d.o[0] = vec4(texelFetch(s, ivec2(5, 2), 0)); d.o[1] = vec4(texelFetch(s, ivec2(1, 1), "
     "1));\n"
     "d.o[2] = vec4(textureLod(s, d.c[3].xy, 0.0));\n",
     0.0f},
    // texelFetch reads texel i of a texture wider than 10,000 texels: a
    // coordinate of i / width plus a small constant lands past it there.
    {"wide-fetch",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 16384, 1, 1, 1},
     "d.o[0] = texelFetch(s, ivec2(16383, 0), 0); d.o[1] = texelFetch(s, ivec2(12000, 0), 0);\n"
     "d.o[2] = texelFetch(s, ivec2(9999, 0), 0); d.o[3] = texelFetch(s, ivec2(0, 0), 0);\n",
     0.0f},
    {"size-gather",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 3},
     "d.o[0] = vec4(textureSize(s, 0), textureSize(s, 2));\n"
     "d.o[1] = textureGather(s, d.c[0].xy); d.o[2] = textureGather(s, d.c[3].xy, 2);\n",
     0.0f},
    {"array-size",
     "310 es",
     "sampler2DArray",
     {tscTEX_2D_ARRAY, 8, 4, 3, 2},
     "d.o[0] = vec4(textureSize(s, 0), 0.0); d.o[1] = vec4(textureSize(s, 1), 0.0);\n"
     "d.o[2] = textureGather(s, vec3(d.c[0].xy, 2.2), 1);\n",
     0.0f},
    // A sampler passed to a function: its size and LOD range come from the
    // texture unit, not from companion uniforms.
    {"parameter",
     "310 es",
     "sampler2D",
     {tscTEX_2D, 8, 4, 1, 3},
     "d.o[0] = f(s, d.c[0].xy, 0); d.o[1] = f(s, d.c[0].xy, 1); d.o[2] = f(s, d.c[0].xy, 2);\n"
     "d.o[3] = f(s, d.c[0].xy, 3); d.o[4] = f(s, d.c[3].xy, 0); d.o[5] = f(s, d.c[3].xy, 2);\n",
     0.0f,
     "vec4 f(highp sampler2D t, vec2 p, int which) {\n"
     "    if (which == 0) return textureLod(t, p, 1.0);\n"
     "    if (which == 1) return texelFetch(t, ivec2(3, 1), 1);\n"
     "    if (which == 2) return textureLodOffset(t, p, 0.0, ivec2(1, 2));\n"
     "    return texelFetchOffset(t, ivec2(1, 0), 1, ivec2(1, 1));\n}\n"},
    // Depth compares: the reference is the component after the coordinate
    // (and the layer); texels hold (x * 7 + y * 13 + layer * 5 + level * 3)
    // mod 16 sixteenths.
    {"shadow-2d",
     "310 es",
     "sampler2DShadow",
     {tscTEX_2D, 8, 4, 1, 2, false, 0, 0, 1, true},
     "d.o[0] = vec4(textureLod(s, vec3(d.c[0].xy, 0.4), 0.0), textureLod(s, vec3(d.c[1].xy, 0.6), "
     "1.0), textureLod(s, vec3(d.c[3].xy, 0.05), 0.0), textureLod(s, vec3(d.c[3].xy, 0.9), "
     "0.0));\n"
     "d.o[1] = vec4(textureProjLod(s, vec4(d.c[0].xy, 0.5, 1.0) * 2.0, 0.0),\n"
     "    textureLodOffset(s, vec3(d.c[0].xy, 0.5), 0.0, ivec2(1, 1)),\n"
     "    textureGrad(s, vec3(d.c[3].xy, 0.3), vec2(0.25, 0.0), vec2(0.0, 0.25)), 0.0);\n",
     0.0f},
    {"shadow-2d-array",
     "310 es",
     "sampler2DArrayShadow",
     {tscTEX_2D_ARRAY, 8, 4, 3, 1, false, 0, 0, 1, true},
     "d.o[0] = vec4(textureGrad(s, vec4(d.c[0].xy, 1.6, 0.5), vec2(0.0), vec2(0.0)),\n"
     "    textureGrad(s, vec4(d.c[3].xy, 0.2, 0.3), vec2(0.0), vec2(0.0)),\n"
     "    textureGrad(s, vec4(d.c[1].xy, 2.0, 0.7), vec2(0.0), vec2(0.0)), 0.0);\n",
     0.0f},
    {"shadow-cube",
     "310 es",
     "samplerCubeShadow",
     {tscTEX_CUBE, 4, 4, 1, 1, false, 0, 0, 1, true},
     "d.o[0] = vec4(textureGrad(s, vec4(1.0, 0.2, -0.3, 0.5), vec3(0.0), vec3(0.0)),\n"
     "    textureGrad(s, vec4(0.1, -1.0, 0.7, 0.3), vec3(0.0), vec3(0.0)),\n"
     "    textureGrad(s, vec4(-0.3, 0.6, 1.0, 0.6), vec3(0.0), vec3(0.0)), 0.0);\n",
     0.0f},
    {"1d",
     "430",
     "sampler1D",
     {tscTEX_1D, 8, 1, 1, 2},
     "d.o[0] = textureLod(s, d.c[0].x, 0.0); d.o[1] = textureLod(s, d.c[3].x, 1.0);\n"
     "d.o[2] = texelFetch(s, 6, 0); d.o[3] = textureProjLod(s, vec2(d.c[0].x, 0.5), 0.0);\n"
     "d.o[4] = textureLodOffset(s, d.c[3].x, 0.0, 2);\n",
     0.0f},
    {"1d-array",
     "430",
     "sampler1DArray",
     {tscTEX_1D_ARRAY, 8, 1, 3, 1},
     "d.o[0] = textureLod(s, vec2(d.c[0].x, 1.6), 0.0);\n"
     "d.o[1] = textureLod(s, vec2(d.c[3].x, -3.0), 0.0);\n"
     "d.o[2] = texelFetch(s, ivec2(5, 2), 0);\n",
     0.0f},
    // Rectangles, 12 x 7 texels (not powers of two): texture at texel
    // coordinates, texel fetches (integer coordinates at texel centres),
    // offsets in texels, the size, projective and depth-compare lookups.
    // Ours multiplies the shared coordinates by the size; lavapipe reads
    // them as they are.
    {"rect",
     "430",
     "sampler2DRect",
     {tscTEX_RECT, 12, 7, 1, 1},
     "const vec2 n = vec2(12.0, 7.0);\n"
     "d.o[0] = texture(s, d.c[0].xy * n); d.o[1] = texture(s, d.c[3].xy * n);\n"
     "d.o[2] = texelFetch(s, ivec2(11, 6)); d.o[3] = texelFetch(s, ivec2(2, 1));\n"
     "d.o[4] = textureOffset(s, d.c[0].xy * n, ivec2(2, -1));\n"
     "d.o[5] = vec4(textureSize(s), 0.0, 0.0);\n"
     "d.o[6] = textureProj(s, vec3(d.c[3].xy * n * 2.0, 2.0));\n"
     "d.o[7] = texelFetchOffset(s, ivec2(3, 2), ivec2(1, 2));\n",
     0.0f,
     "",
     "sampler2D",
     "d.o[0] = textureLod(s, d.c[0].xy, 0.0); d.o[1] = textureLod(s, d.c[3].xy, 0.0);\n"
     "d.o[2] = texelFetch(s, ivec2(11, 6), 0); d.o[3] = texelFetch(s, ivec2(2, 1), 0);\n"
     "d.o[4] = textureLodOffset(s, d.c[0].xy, 0.0, ivec2(2, -1));\n"
     "d.o[5] = vec4(textureSize(s, 0), 0.0, 0.0);\n"
     "d.o[6] = textureProjLod(s, vec3(d.c[3].xy * 2.0, 2.0), 0.0);\n"
     "d.o[7] = texelFetchOffset(s, ivec2(3, 2), 0, ivec2(1, 2));\n"},
    // On hardware that takes rectangle texel coordinates, integer
    // coordinates go to the texel-unit load; float ones are still
    // normalised.
    {"rect-hw",
     "430",
     "sampler2DRect",
     {tscTEX_RECT, 12, 7, 1, 1},
     "const vec2 n = vec2(12.0, 7.0);\n"
     "d.o[0] = texture(s, d.c[1].xy * n); d.o[1] = texelFetch(s, ivec2(11, 6));\n"
     "d.o[2] = texelFetch(s, ivec2(0, 3)); d.o[3] = texelFetchOffset(s, ivec2(3, 2), ivec2(-1, "
     "2));\n"
     "d.o[4] = textureOffset(s, d.c[3].xy * n, ivec2(1, 1));\n",
     0.0f,
     "",
     "sampler2D",
     "d.o[0] = textureLod(s, d.c[1].xy, 0.0); d.o[1] = texelFetch(s, ivec2(11, 6), 0);\n"
     "d.o[2] = texelFetch(s, ivec2(0, 3), 0);\n"
     "d.o[3] = texelFetchOffset(s, ivec2(3, 2), 0, ivec2(-1, 2));\n"
     "d.o[4] = textureLodOffset(s, d.c[3].xy, 0.0, ivec2(1, 1));\n",
     2},
    {"rect-linear",
     "430",
     "sampler2DRect",
     {tscTEX_RECT, 12, 7, 1, 1, false, tscTEX_LINEAR, tscTEX_NEAREST},
     "const vec2 n = vec2(12.0, 7.0);\n"
     "d.o[0] = texture(s, d.c[0].xy * n); d.o[1] = texture(s, d.c[3].xy * n);\n"
     "d.o[2] = textureOffset(s, d.c[1].xy * n, ivec2(-3, 2));\n",
     0.02f,
     "",
     "sampler2D",
     "d.o[0] = textureLod(s, d.c[0].xy, 0.0); d.o[1] = textureLod(s, d.c[3].xy, 0.0);\n"
     "d.o[2] = textureLodOffset(s, d.c[1].xy, 0.0, ivec2(-3, 2));\n"},
    {"irect",
     "430",
     "isampler2DRect",
     {tscTEX_RECT, 12, 7, 1, 1, true},
     "d.o[0] = vec4(texelFetch(s, ivec2(7, 5))); d.o[1] = vec4(texture(s, d.c[3].xy * vec2(12.0, "
     "7.0)));\n",
     0.0f,
     "",
     "isampler2D",
     "d.o[0] = vec4(texelFetch(s, ivec2(7, 5), 0)); d.o[1] = vec4(textureLod(s, d.c[3].xy, "
     "0.0));\n"},
    {"rect-shadow",
     "430",
     "sampler2DRectShadow",
     {tscTEX_RECT, 12, 7, 1, 1, false, 0, 0, 1, true},
     "const vec2 n = vec2(12.0, 7.0);\n"
     "d.o[0] = vec4(texture(s, vec3(d.c[0].xy * n, 0.4)), texture(s, vec3(d.c[1].xy * n, 0.6)),\n"
     "    texture(s, vec3(d.c[3].xy * n, 0.05)), textureProj(s, vec4(d.c[3].xy * n, 0.5, 1.0) * "
     "2.0));\n",
     0.0f,
     "",
     "sampler2DShadow",
     "d.o[0] = vec4(textureLod(s, vec3(d.c[0].xy, 0.4), 0.0), textureLod(s, vec3(d.c[1].xy, 0.6), "
     "0.0),\n"
     "    textureLod(s, vec3(d.c[3].xy, 0.05), 0.0), textureProjLod(s, vec4(d.c[3].xy, 0.5, 1.0) * "
     "2.0, 0.0));\n"},
    // An external texture is one 2D image: texelFetch reads its texels
    // (at texel centres, or in texel units where the hardware takes them),
    // as a sampler2D's texelFetch does on lavapipe.
    {"external",
     "310 es",
     "samplerExternalOES",
     {tscTEX_2D, 12, 7, 1, 1},
     "d.o[0] = texelFetch(s, ivec2(11, 6), 0); d.o[1] = texelFetch(s, ivec2(2, 1), 0);\n"
     "d.o[2] = texelFetch(s, ivec2(int(d.c[1].w) + 3, 4), 0);\n",
     0.0f,
     "",
     "sampler2D",
     "d.o[0] = texelFetch(s, ivec2(11, 6), 0); d.o[1] = texelFetch(s, ivec2(2, 1), 0);\n"
     "d.o[2] = texelFetch(s, ivec2(5, 4), 0);\n",
     0,
     "GL_OES_EGL_image_external_essl3"},
    {"external-hw",
     "310 es",
     "samplerExternalOES",
     {tscTEX_2D, 12, 7, 1, 1},
     "d.o[0] = texelFetch(s, ivec2(11, 6), 0); d.o[1] = texelFetch(s, ivec2(0, 3), 0);\n",
     0.0f,
     "",
     "sampler2D",
     "d.o[0] = texelFetch(s, ivec2(11, 6), 0); d.o[1] = texelFetch(s, ivec2(0, 3), 0);\n",
     2,
     "GL_OES_EGL_image_external_essl3"},
};

std::string SourceOf(const char *version, const char *sampler, const char *functions,
                     const char *body, const char *extension = nullptr) {
    return std::string("#version ") + version + "\n" +
           (extension ? std::string("#extension ") + extension + " : require\n" : "") +
           "layout(local_size_x = 1) in;\n"
           "layout(std430, binding = 0) buffer Data { highp vec4 c[4]; highp vec4 o[8]; } d;\n"
           "layout(binding = 1) uniform highp " +
           sampler + " s;\n" + functions + "void main() {\n" + body + "}\n";
}

std::string SourceOf(const Case &k) {
    return SourceOf(k.version, k.sampler, k.functions, k.body, k.extension);
}

// The source lavapipe runs: the case's own, or its sampler2D form.
std::string JudgeSourceOf(const Case &k) {
    return k.judgeSampler ? SourceOf(k.version, k.judgeSampler, k.functions, k.judgeBody)
                          : SourceOf(k);
}

constexpr int kOut = 16; // first word of d.o
constexpr int kWords = 16 + 32;

std::vector<uint32_t> Data() {
    std::vector<uint32_t> data(kWords, 0);
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            data[i * 4 + c] = W(kCoords[i][c]);
    return data;
}

class TextureLookups : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        // The chip has rectangle textures (the scanner refuses them
        // otherwise).
        kal_testctl_set_feature(62, 1);
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
        std::memcpy(&saved_, qxGetHWCaps(), sizeof saved_);
    }
    void TearDown() override {
        std::memcpy(qxGetHWCaps(), &saved_, sizeof saved_);
        EXPECT_EQ(qxFinalizeCompiler(), 0);
    }
    qxHW_CAPS saved_;
};

TEST_P(TextureLookups, InterpreterAgreesWithLavapipe) {
    const Case &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    const std::string source = SourceOf(k), judgeSource = JudgeSourceOf(k);
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(judgeSource, &log);
    ASSERT_FALSE(spirv.empty()) << log << judgeSource;
    if (k.caps & 2)
        reinterpret_cast<uint8_t *>(qxGetHWCaps())[5] |= 0x10;
    std::vector<uint32_t> judged = Data();
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    std::string error;
    ASSERT_TRUE(runner.RunWithTexture(spirv, &judged, Judged(k.tex), &error)) << error;

    const bool desktop = std::strstr(k.version, "es") == nullptr;
    if (desktop)
        qxSetClientApiVersion(7); // the desktop client API
    const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &log);
    if (desktop)
        qxSetClientApiVersion(4);
    ASSERT_NE(owner, nullptr) << log << source;
    const qxSHADER *shader = owner.get();
    const int32_t address = codegen_test::SymbolIndex(shader, true, "#Data$address");
    ASSERT_GE(address, 0);
    std::vector<uint32_t> ours = Data();
    const std::vector<uint32_t> texels = Texels(k.tex);
    tscINTERP_TEXTURE t{};
    t.kind = k.tex.kind;
    t.width = k.tex.width;
    t.height = k.tex.height;
    t.depth = k.tex.depth;
    t.levels = k.tex.levels;
    t.isInteger = k.tex.integer;
    t.texels = texels.data();
    t.filter = k.tex.filter;
    t.mipFilter = k.tex.mip;
    t.wrap[0] = t.wrap[1] = t.wrap[2] = k.tex.wrap;
    t.compare = k.tex.shadow ? (uint32_t)qxSL_LESS_OR_EQUAL : 0u;
    t.minLod = 0.0f;
    t.maxLod = 1000.0f;
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->memory = ours.data();
    st->memoryWords = (uint32_t)ours.size();
    ASSERT_EQ(tscInterpBindTexture(shader, st.get(), "s", 2, &t), 0);
    ASSERT_EQ(tscInterpRun(shader, st.get(), 20000), 0) << "fault at " << st->faultCode;
    for (int i = kOut; i < kWords; ++i) {
        const float a = F(ours[i]), b = F(judged[i]);
        if (k.bound == 0.0f)
            EXPECT_EQ(ours[i], judged[i]) << "o[" << (i - kOut) / 4 << "]."
                                          << "xyzw"[i % 4] << ": ours " << a << ", lavapipe " << b;
        else
            EXPECT_NEAR(a, b, k.bound * std::max(1.0f, std::fabs(b)))
                << "o[" << (i - kOut) / 4 << "]."
                << "xyzw"[i % 4];
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TextureLookups, ::testing::ValuesIn(kCases),
                         codegen_test::CaseName<Case>);

} // namespace

namespace {

// The texture instructions of a compiled shader, in order.
std::vector<uint32_t> TextureOpcodes(const qxSHADER *shader) {
    static const uint32_t kTexture[] = {
        qxSL_TEXBIAS, qxSL_TEXLOD,  qxSL_TEXGRAD,   qxSL_TEXGATHER, qxSL_TEXPCF,
        qxSL_TEXLD,   qxSL_TEXLD_U, qxSL_TEXLDPROJ, qxSL_TEXLDPCF,  qxSL_TEXLDPCFPROJ};
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < shader->codeCount; ++i)
        if (std::find(std::begin(kTexture), std::end(kTexture), shader->code[i].opcode) !=
            std::end(kTexture))
            out.push_back(shader->code[i].opcode);
    return out;
}

struct PairCase {
    const char *name;
    const char *sampler;
    const char *lookup; // an expression of type vec4 or float over s and p (vec4)
    std::vector<uint32_t> opcodes;
    uint32_t caps = 0; // 1: native gradients, 2: hardware rectangle support
    // Desktop GLSL 4.30 (rectangle samplers), and the divisions that
    // normalise a rectangle coordinate by the texture size (-1: not counted).
    bool desktop = false;
    int divisions = -1;
};

const PairCase kPairs[] = {
    {"texture-2d", "sampler2D", "texture(s, p.xy)", {qxSL_TEXLD}},
    {"texture-2d-bias", "sampler2D", "texture(s, p.xy, p.z)", {qxSL_TEXBIAS, qxSL_TEXLD}},
    {"texture-3d", "sampler3D", "texture(s, p.xyz)", {qxSL_TEXLD}},
    {"texture-cube", "samplerCube", "texture(s, p.xyz)", {qxSL_TEXLD}},
    {"texture-2d-array", "sampler2DArray", "texture(s, p.xyz)", {qxSL_TEXLD}},
    {"texture-isampler", "isampler2D", "vec4(texture(s, p.xy))", {qxSL_TEXLD}},
    {"lod-2d", "sampler2D", "textureLod(s, p.xy, p.z)", {qxSL_TEXLOD, qxSL_TEXLD}},
    {"lod-array", "sampler2DArray", "textureLod(s, p.xyz, p.w)", {qxSL_TEXLOD, qxSL_TEXLD}},
    {"proj-2d", "sampler2D", "textureProj(s, p.xyz)", {qxSL_TEXLDPROJ}},
    {"proj-2d-bias", "sampler2D", "textureProj(s, p, p.x)", {qxSL_TEXBIAS, qxSL_TEXLDPROJ}},
    {"proj-lod-3d", "sampler3D", "textureProjLod(s, p, 1.0)", {qxSL_TEXLOD, qxSL_TEXLDPROJ}},
    {"grad-lowered", "sampler2D", "textureGrad(s, p.xy, p.zw, p.wz)", {qxSL_TEXLOD, qxSL_TEXLD}},
    {"grad-native", "sampler2D", "textureGrad(s, p.xy, p.zw, p.wz)", {qxSL_TEXGRAD, qxSL_TEXLD}, 1},
    {"shadow-2d", "sampler2DShadow", "vec4(texture(s, p.xyz))", {qxSL_TEXLDPCF}},
    {"shadow-2d-bias",
     "sampler2DShadow",
     "vec4(texture(s, p.xyz, p.w))",
     {qxSL_TEXBIAS, qxSL_TEXLDPCF}},
    {"shadow-cube", "samplerCubeShadow", "vec4(texture(s, p))", {qxSL_TEXLDPCF}},
    {"shadow-2d-array", "sampler2DArrayShadow", "vec4(texture(s, p))", {qxSL_TEXLDPCF}},
    {"shadow-proj", "sampler2DShadow", "vec4(textureProj(s, p))", {qxSL_TEXLDPCFPROJ}},
    {"shadow-grad",
     "sampler2DShadow",
     "vec4(textureGrad(s, p.xyz, p.xy, p.zw))",
     {qxSL_TEXLOD, qxSL_TEXLDPCF}},
    // The compare value of a cube-array shadow lookup has a modifier of its
    // own: passed as a bias it would move the level and compare nothing.
    {"shadow-cube-array",
     "samplerCubeArrayShadow",
     "vec4(texture(s, p, 0.5))",
     {qxSL_TEXPCF, qxSL_TEXLDPCF}},
    {"fetch", "sampler2D", "texelFetch(s, ivec2(p.xy), 1)", {qxSL_TEXLOD, qxSL_TEXLD}},
    {"fetch-hw-rect", "sampler2D", "texelFetch(s, ivec2(p.xy), 1)", {qxSL_TEXLOD, qxSL_TEXLD_U}, 2},
    {"fetch-offset",
     "sampler2D",
     "texelFetchOffset(s, ivec2(p.xy), 0, ivec2(1, 2))",
     {qxSL_TEXLOD, qxSL_TEXLD}},
    {"offset", "sampler2D", "textureOffset(s, p.xy, ivec2(1, -1))", {qxSL_TEXLD}},
    {"lod-offset",
     "sampler2D",
     "textureLodOffset(s, p.xy, 1.3, ivec2(1, -1))",
     {qxSL_TEXLOD, qxSL_TEXLD}},
    {"proj-offset", "sampler2D", "textureProjOffset(s, p, ivec2(1, -1))", {qxSL_TEXLD}},
    {"grad-offset",
     "sampler2D",
     "textureGradOffset(s, p.xy, p.zw, p.wz, ivec2(1, -1))",
     {qxSL_TEXLOD, qxSL_TEXLD}},
    // Rectangles: a float coordinate of texture() is normalised by the size
    // even where the hardware takes texel coordinates; the projective and
    // depth-compare lookups pass texel coordinates there, and integer
    // coordinates go to the texel-unit load.
    {"rect", "sampler2DRect", "texture(s, p.xy)", {qxSL_TEXLD}, 0, true, 1},
    {"rect-hw", "sampler2DRect", "texture(s, p.xy)", {qxSL_TEXLD}, 2, true, 1},
    {"rect-proj", "sampler2DRect", "textureProj(s, p.xyz)", {qxSL_TEXLDPROJ}, 0, true, 1},
    {"rect-proj-hw", "sampler2DRect", "textureProj(s, p.xyz)", {qxSL_TEXLDPROJ}, 2, true, 0},
    {"rect-shadow", "sampler2DRectShadow", "vec4(texture(s, p.xyz))", {qxSL_TEXLDPCF}, 0, true, 1},
    {"rect-shadow-hw",
     "sampler2DRectShadow",
     "vec4(texture(s, p.xyz))",
     {qxSL_TEXLDPCF},
     2,
     true,
     0},
    {"rect-fetch", "sampler2DRect", "texelFetch(s, ivec2(p.xy))", {qxSL_TEXLD}, 0, true, 1},
    {"rect-fetch-hw", "sampler2DRect", "texelFetch(s, ivec2(p.xy))", {qxSL_TEXLD_U}, 2, true, 0},
};

class LookupInstructions : public ::testing::TestWithParam<PairCase> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
        std::memcpy(&saved_, qxGetHWCaps(), sizeof saved_);
    }
    void TearDown() override {
        std::memcpy(qxGetHWCaps(), &saved_, sizeof saved_);
        EXPECT_EQ(qxFinalizeCompiler(), 0);
    }
    qxHW_CAPS saved_;
};

codegen_test::ShaderPtr CompileFragment(const std::string &source, std::string *log) {
    qxSHADER *shader = nullptr;
    char *text = nullptr;
    const int32_t status =
        qxCompileShader(2, (uint32_t)source.size(), source.c_str(), &shader, &text);
    *log = text ? text : "";
    qxoOS_Free(nullptr, text);
    codegen_test::ShaderPtr owner(shader, qxSHADER_Destroy);
    if (status != 0)
        owner.reset();
    return owner;
}

TEST_P(LookupInstructions, EachKindAndFunctionEmitsItsModifierAndLoad) {
    const PairCase &k = GetParam();
    uint8_t *caps = reinterpret_cast<uint8_t *>(qxGetHWCaps());
    if (k.caps & 1)
        caps[0] |= 0x04;
    if (k.caps & 2)
        caps[5] |= 0x10;
    const std::string source =
        std::string(k.desktop ? "#version 430\n" : "#version 320 es\nprecision highp float;\n") +
        "uniform highp " + k.sampler +
        " s;\nin vec4 p;\nout vec4 o;\nvoid main() { o = " + k.lookup + "; }\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(source, "frag", &judged), 0) << judged << source;
    std::string log;
    kal_testctl_set_feature(62, 1); // the chip has rectangle textures
    if (k.desktop)
        qxSetClientApiVersion(7);
    const codegen_test::ShaderPtr shader = CompileFragment(source, &log);
    if (k.desktop)
        qxSetClientApiVersion(4);
    ASSERT_NE(shader, nullptr) << log << source;
    EXPECT_EQ(TextureOpcodes(shader.get()), k.opcodes) << source;
    if (k.divisions >= 0) {
        int divisions = 0;
        for (uint32_t i = 0; i < shader->codeCount; ++i)
            divisions += shader->code[i].opcode == qxSL_DIV;
        EXPECT_EQ(divisions, k.divisions) << source;
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, LookupInstructions, ::testing::ValuesIn(kPairs),
                         codegen_test::CaseName<PairCase>);

// Each sampler's companion uniforms are made once however many lookups
// need them: with the program's uniforms, before any code (a uniform added
// while operands are held would move the records they point to).
TEST(TextureCompanions, EachIsCreatedOncePerSampler) {
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    const std::string source =
        "#version 310 es\nprecision highp float;\nuniform highp sampler2D s;\n"
        "uniform highp sampler2DArray t;\nuniform highp sampler2D u;\nin vec4 p;\nout vec4 o;\n"
        "void main() {\n"
        "    o = texelFetch(s, ivec2(p.xy), 0) + texelFetch(s, ivec2(p.zw), 1);\n"
        "    o += textureLodOffset(s, p.xy, 1.0, ivec2(1, 0)) + textureOffset(s, p.xy, ivec2(0, "
        "1));\n"
        "    o += texelFetch(t, ivec3(p.xyz), 0) + texelFetchOffset(t, ivec3(p.xyz), 0, "
        "ivec2(1));\n"
        "    o += texture(u, p.xy);\n}\n";
    std::string log;
    {
        const codegen_test::ShaderPtr shader = CompileFragment(source, &log);
        ASSERT_NE(shader, nullptr) << log;
        std::map<std::string, int> names;
        for (uint32_t i = 0; i < shader->uniformCount; ++i)
            ++names[shader->uniforms[i].name];
        EXPECT_EQ(names["#s$LodMinMax"], 1);
        EXPECT_EQ(names["#s$LevelBaseSize"], 1);
        EXPECT_EQ(names["#t$LodMinMax"], 1);
        EXPECT_EQ(names["#t$LevelBaseSize"], 1);
        EXPECT_EQ(names["#u$LodMinMax"], 1);
        EXPECT_EQ(names["#u$LevelBaseSize"], 1);
        EXPECT_EQ(names.count("#s$HWLevelBaseSize"), 0u);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

} // namespace

namespace {

// Binding a texture names a sampler the shader has and a unit that exists;
// a lookup through a unit nothing is bound to stops the run (never reads
// memory that is not there).
TEST(TextureUnit, BindingAndUnboundUnitsFailHonestly) {
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    {
        const std::string source =
            "#version 310 es\nlayout(local_size_x = 1) in;\n"
            "layout(std430, binding = 0) buffer Data { highp vec4 c[4]; highp vec4 o[8]; } d;\n"
            "uniform highp sampler2D s;\nvoid main() { d.o[0] = textureLod(s, d.c[0].xy, 0.0); }\n";
        std::string log;
        const codegen_test::ShaderPtr shader = codegen_test::CompileCompute(source, &log);
        ASSERT_NE(shader, nullptr) << log;
        const std::vector<uint32_t> texels(4 * 4, W(1.0f));
        tscINTERP_TEXTURE t{};
        t.kind = tscTEX_2D;
        t.width = t.height = 2;
        t.depth = t.levels = 1;
        t.texels = texels.data();
        t.maxLod = 1000.0f;
        std::vector<uint32_t> memory = Data();
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        st->memory = memory.data();
        st->memoryWords = (uint32_t)memory.size();
        EXPECT_EQ(tscInterpBindTexture(shader.get(), st.get(), "t", 0, &t), tscINTERP_BAD_ARGUMENT);
        EXPECT_EQ(tscInterpBindTexture(shader.get(), st.get(), "s", 8, &t), tscINTERP_BAD_ARGUMENT);
        EXPECT_EQ(tscInterpRun(shader.get(), st.get(), 1000), tscINTERP_UNSUPPORTED);
        ASSERT_EQ(tscInterpBindTexture(shader.get(), st.get(), "s", 0, &t), 0);
        EXPECT_EQ(tscInterpRun(shader.get(), st.get(), 1000), 0);
        EXPECT_EQ(F(memory[kOut]), 1.0f);
    }
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

// A sampler in a struct uniform is a sampler uniform of its own ("u.t"),
// bound to its unit like a plain one; a struct in parameter carries the
// unit into the function. Lavapipe runs the same reads on a plain sampler
// (Vulkan GLSL has no samplers in structs), the scale field a constant.
TEST(TextureUnit, StructSamplerFieldAgreesWithLavapipe) {
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    ASSERT_TRUE(GlslangValidatorFound());
    const char *const body =
        "d.o[0] = texelFetch(T, ivec2(5, 3), 0); d.o[1] = f(A, ivec2(2, 1));\n"
        "d.o[2] = textureLod(T, d.c[0].xy, 0.0); d.o[3] = vec4(textureSize(T, 1), 0, 0);\n";
    auto with = [](std::string text, const std::string &sampler, const std::string &arg) {
        for (size_t at; (at = text.find('T')) != std::string::npos;)
            text.replace(at, 1, sampler);
        for (size_t at; (at = text.find('A')) != std::string::npos;)
            text.replace(at, 1, arg);
        return text;
    };
    const std::string judgeSource =
        SourceOf("310 es", "sampler2D",
                 "highp vec4 f(highp sampler2D t, ivec2 p) { return texelFetch(t, p, 0) * 2.5; }\n",
                 with(body, "s", "s").c_str());
    const std::string source =
        "#version 310 es\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer Data { highp vec4 c[4]; highp vec4 o[8]; } d;\n"
        "struct S { highp float k; highp sampler2D t; };\nuniform S u;\n"
        "highp vec4 f(S x, ivec2 p) { return texelFetch(x.t, p, 0) * x.k; }\n"
        "void main() {\n" +
        with(body, "u.t", "u") + "}\n";
    std::string log;
    EXPECT_EQ(JudgeGlslang(source, "comp", &log), 0) << log;
    const Tex tex{tscTEX_2D, 8, 4, 1, 2};
    const std::vector<uint32_t> spirv = CompileSpirv(judgeSource, &log);
    ASSERT_FALSE(spirv.empty()) << log << judgeSource;
    std::vector<uint32_t> judged = Data();
    std::string error;
    ASSERT_TRUE(lavapipe::SharedRunner().RunWithTexture(spirv, &judged, Judged(tex), &error))
        << error;

    const codegen_test::ShaderPtr shader = codegen_test::CompileCompute(source, &log);
    ASSERT_NE(shader, nullptr) << log << source;
    const std::vector<uint32_t> texels = Texels(tex);
    tscINTERP_TEXTURE t{};
    t.kind = tex.kind;
    t.width = tex.width;
    t.height = tex.height;
    t.depth = tex.depth;
    t.levels = tex.levels;
    t.texels = texels.data();
    t.maxLod = 1000.0f;
    std::vector<uint32_t> ours = Data();
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->memory = ours.data();
    st->memoryWords = (uint32_t)ours.size();
    ASSERT_EQ(tscInterpBindTexture(shader.get(), st.get(), "u.t", 3, &t), 0);
    const int32_t k = codegen_test::SymbolIndex(shader.get(), true, "u.k");
    ASSERT_GE(k, 0);
    st->uniforms[k][0][0] = W(2.5f);
    ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 20000), 0) << "fault at " << st->faultCode;
    for (int i = kOut; i < kOut + 16; ++i)
        EXPECT_EQ(ours[i], judged[i])
            << "o[" << (i - kOut) / 4 << "]."
            << "xyzw"[i % 4] << ": ours " << F(ours[i]) << ", lavapipe " << F(judged[i]);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

// Two sampler fields of one struct, on two units with textures of their
// own: each read, in main and in a function taking the struct, samples its
// field's unit (the texels and sizes tell the two apart).
TEST(TextureUnit, EachStructSamplerFieldReadsItsUnit) {
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    const std::string source =
        "#version 310 es\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer Data { highp vec4 c[4]; highp vec4 o[8]; } d;\n"
        "struct P { highp sampler2D a; highp sampler2D b; };\nuniform P u;\n"
        "highp vec4 g(P x) { return texelFetch(x.b, ivec2(0), 0) + vec4(textureSize(x.a, 0), "
        "textureSize(x.b, 0)); }\n"
        "void main() { d.o[0] = texelFetch(u.a, ivec2(1), 0); d.o[1] = texelFetch(u.b, ivec2(1), "
        "0);\n  d.o[2] = g(u); }\n";
    std::string log;
    const codegen_test::ShaderPtr shader = codegen_test::CompileCompute(source, &log);
    ASSERT_NE(shader, nullptr) << log;
    const std::vector<uint32_t> one(4 * 4 * 2, W(1.0f)), three(4 * 8 * 6, W(3.0f));
    tscINTERP_TEXTURE a{}, b{};
    a.kind = b.kind = tscTEX_2D;
    a.width = 4;
    a.height = 2;
    b.width = 8;
    b.height = 6;
    a.depth = a.levels = b.depth = b.levels = 1;
    a.texels = one.data();
    b.texels = three.data();
    a.maxLod = b.maxLod = 1000.0f;
    std::vector<uint32_t> memory = Data();
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->memory = memory.data();
    st->memoryWords = (uint32_t)memory.size();
    ASSERT_EQ(tscInterpBindTexture(shader.get(), st.get(), "u.a", 1, &a), 0);
    ASSERT_EQ(tscInterpBindTexture(shader.get(), st.get(), "u.b", 4, &b), 0);
    ASSERT_EQ(tscInterpRun(shader.get(), st.get(), 20000), 0) << "fault at " << st->faultCode;
    const float want[3][4] = {{1, 1, 1, 1}, {3, 3, 3, 3}, {7, 5, 11, 9}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(F(memory[kOut + 4 * r + c]), want[r][c]) << "o[" << r << "]."
                                                               << "xyzw"[c];
    EXPECT_EQ(qxFinalizeCompiler(), 0);
}

} // namespace

namespace {

// Implicit levels of detail, in a 2 x 2 quad of fragments. Fragment (x, y)
// reads p = base + (x + 0.5, y + 0.5) * step: the quad's coordinate
// differences are step, a texture of w texels is read at log2(w * step)
// (steps are powers of two or far from a level's rounding border).
struct QuadCase {
    const char *name;
    Tex tex;
    float base[2], step[2];
    const char *lookup; // a vec4 expression over s and p
    float bound;        // 0: bit-exact
    // The same lookup in the legacy names of an ESSL 1.00 shader, which is
    // what we compile when given (lavapipe runs `lookup`).
    const char *legacy = nullptr;
};

const QuadCase kQuadCases[] = {
    {"level-1", {tscTEX_2D, 16, 16, 1, 5}, {0.3125f, 0.625f}, {0.125f, 0.125f}, "texture(s, p)", 0},
    {"level-2-by-y",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.1875f, 0.25f},
     {0.125f, 0.25f},
     "texture(s, p)",
     0},
    {"level-1-point-3",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.25f, 0.5f},
     {0.15625f, 0.15625f},
     "texture(s, p)",
     0},
    {"magnified",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.375f, 0.5f},
     {0.015625f, 0.015625f},
     "texture(s, p)",
     0},
    {"bias",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.3125f, 0.625f},
     {0.125f, 0.125f},
     "texture(s, p, 1.0)",
     0},
    // The offset moves by texels of the level the quad selects: the level
    // is computed from dFdx and dFdy of p (quantised to 1/32, rounded) and
    // the offset divided by that level's size.
    {"offset-level-1",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.3125f, 0.625f},
     {0.125f, 0.125f},
     "textureOffset(s, p, ivec2(1, -1))",
     0},
    {"offset-level-2",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.1875f, 0.25f},
     {0.125f, 0.25f},
     "textureOffset(s, p, ivec2(-1, 1))",
     0},
    {"offset-level-1-point-3",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.25f, 0.5f},
     {0.15625f, 0.15625f},
     "textureOffset(s, p, ivec2(2, 1))",
     0},
    {"offset-bias",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.3125f, 0.375f},
     {0.0625f, 0.0625f},
     "textureOffset(s, p, ivec2(1, 1), 1.0)",
     0},
    {"offset-magnified",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.375f, 0.5f},
     {0.015625f, 0.015625f},
     "textureOffset(s, p, ivec2(3, -2))",
     0},
    // The projective lookups with a bias of ESSL 1.00 fragment shaders.
    {"legacy-proj-bias-vec3",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.15625f, 0.3125f},
     {0.0625f, 0.0625f},
     "textureProj(s, vec3(p * 2.0, 2.0), 1.0)",
     0,
     "texture2DProj(s, vec3(p * 2.0, 2.0), 1.0)"},
    {"legacy-proj-bias-vec4",
     {tscTEX_2D, 16, 16, 1, 5},
     {0.3125f, 0.375f},
     {0.125f, 0.125f},
     "textureProj(s, vec4(p * 0.5, 7.0, 0.5), -1.0)",
     0,
     "texture2DProj(s, vec4(p * 0.5, 7.0, 0.5), -1.0)"},
    {"derivatives",
     {tscTEX_2D, 16, 16, 1, 1},
     {0.375f, 0.5f},
     {0.0625f, 0.25f},
     "vec4(dFdx(p * 3.0), dFdy(p.yx)) + vec4(fwidth(p * -2.0), fwidth(p).yx).zwxy",
     0},
};

float QuadCoordinate(float base, float step, int lane, int axis) {
    const int at = axis == 0 ? lane & 1 : lane >> 1;
    return base + ((float)at + 0.5f) * step;
}

// Our compile of `o = lookup;` in a fragment shader of input p, run in the
// interpreter's quad over tex (sampler s); implicitLevels is the driver's
// switch for the implicit levels of the offset forms (LodMinMax.z).
// With legacy, the shader is an ESSL 1.00 one writing gl_FragColor =
// legacy.
void RunOursInQuad(const std::string &lookup, const Tex &tex, const float base[2],
                   const float step[2], bool implicitLevels, uint32_t out[4][4],
                   const char *legacy = nullptr) {
    const std::string source =
        legacy ? std::string("precision highp float;\nuniform sampler2D s;\nvarying vec2 p;\n"
                             "void main() { gl_FragColor = ") +
                     legacy + "; }\n"
               : "#version 310 es\nprecision highp float;\n"
                 "uniform highp sampler2D s;\nin highp vec2 p;\n"
                 "out highp vec4 o;\nvoid main() { o = " +
                     lookup + "; }\n";
    std::string log;
    const codegen_test::ShaderPtr owner = CompileFragment(source, &log);
    ASSERT_NE(owner, nullptr) << log << source;
    const qxSHADER *shader = owner.get();
    const std::vector<uint32_t> texels = Texels(tex);
    tscINTERP_TEXTURE t{};
    t.kind = tex.kind;
    t.width = tex.width;
    t.height = tex.height;
    t.depth = tex.depth;
    t.levels = tex.levels;
    t.texels = texels.data();
    t.filter = tex.filter;
    t.mipFilter = tex.mip;
    t.wrap[0] = t.wrap[1] = t.wrap[2] = tex.wrap;
    t.maxLod = 1000.0f;
    const int32_t input = codegen_test::SymbolIndex(shader, false, "p");
    const int32_t range = codegen_test::SymbolIndex(shader, true, "#s$LodMinMax");
    const int32_t output = codegen_test::OutputIndex(shader, legacy ? "gl_FragColor" : "o");
    ASSERT_GE(input, 0);
    ASSERT_GE(output, 0);
    std::unique_ptr<tscINTERP_STATE> lanes[4];
    tscINTERP_STATE *states[4];
    for (int l = 0; l < 4; ++l) {
        lanes[l].reset(new tscINTERP_STATE());
        states[l] = lanes[l].get();
        if (codegen_test::SymbolIndex(shader, true, "s") >= 0) {
            ASSERT_EQ(tscInterpBindTexture(shader, states[l], "s", 0, &t), 0);
        }
        if (range >= 0)
            states[l]->uniforms[range][0][2] = W(implicitLevels ? 1.0f : 0.0f);
        for (int axis = 0; axis < 2; ++axis)
            states[l]->attributes[input][0][axis] =
                W(QuadCoordinate(base[axis], step[axis], l, axis));
    }
    ASSERT_EQ(tscInterpRunQuad(shader, states, 20000), 0) << "fault at " << states[0]->faultCode;
    for (int l = 0; l < 4; ++l)
        ASSERT_EQ(tscInterpOutput(shader, states[l], (uint32_t)output, 0, out[l]), 0);
}

class QuadLookups : public ::testing::TestWithParam<QuadCase> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

// lavapipe draws the quad: the same lookup in a fragment shader of input
// p that stores each fragment's result; ours runs the lookup as a fragment
// shader of input p in the interpreter's quad.
TEST_P(QuadLookups, InterpreterQuadAgreesWithLavapipe) {
    const QuadCase &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    // The triangle (0, 0), (4, 0), (0, 4) in window coordinates covers the
    // 2 x 2 area; p is base + window position * step at its corners, so
    // each fragment centre interpolates to its lane's p exactly (the
    // values are short binary fractions).
    char corners[256];
    std::snprintf(corners, sizeof corners,
                  "const highp vec2 base = vec2(%.9g, %.9g), delta = vec2(%.9g, %.9g);\n",
                  k.base[0], k.base[1], k.step[0], k.step[1]);
    const std::string vertex =
        std::string("#version 310 es\nlayout(location = 0) out highp vec2 p;\n") + corners +
        "void main() {\n"
        "    vec2 v = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));\n"
        "    p = base + v * 2.0 * delta;\n"
        "    gl_Position = vec4(v * 2.0 - 1.0, 0.0, 1.0);\n}\n";
    const std::string judge =
        std::string("#version 310 es\nprecision highp float;\n"
                    "layout(std430, binding = 0) buffer Data { highp vec4 c[4]; highp vec4 o[8]; "
                    "} d;\n"
                    "layout(binding = 1) uniform highp sampler2D s;\n"
                    "layout(location = 0) in highp vec2 p;\n"
                    "void main() {\n"
                    "    d.o[int(gl_FragCoord.x) + 2 * int(gl_FragCoord.y)] = ") +
        k.lookup + ";\n}\n";
    std::string log;
    const std::vector<uint32_t> vs = CompileSpirv(vertex, &log, "vert");
    ASSERT_FALSE(vs.empty()) << log << vertex;
    const std::vector<uint32_t> fs = CompileSpirv(judge, &log, "frag");
    ASSERT_FALSE(fs.empty()) << log << judge;
    std::vector<uint32_t> judged(kWords, 0);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    std::string error;
    ASSERT_TRUE(runner.DrawWithTexture(vs, fs, 2, 2, &judged, Judged(k.tex), &error)) << error;

    uint32_t ours[4][4];
    RunOursInQuad(k.lookup, k.tex, k.base, k.step, true, ours, k.legacy);
    for (int l = 0; l < 4; ++l)
        for (int c = 0; c < 4; ++c) {
            const uint32_t got = ours[l][c], want = judged[kOut + 4 * l + c];
            if (k.bound == 0.0f)
                EXPECT_EQ(got, want)
                    << "fragment " << l << "."
                    << "xyzw"[c] << ": ours " << F(got) << ", lavapipe " << F(want);
            else
                EXPECT_NEAR(F(got), F(want), k.bound * std::max(1.0f, std::fabs(F(want))))
                    << "fragment " << l << "."
                    << "xyzw"[c];
        }
}

INSTANTIATE_TEST_SUITE_P(Quads, QuadLookups, ::testing::ValuesIn(kQuadCases),
                         codegen_test::CaseName<QuadCase>);

// The level the offset forms compute from derivatives, by hand: log2 of the
// quad's texel step, quantised to 1/32 and rounded, the bias clamped to
// [-16, 6], then the LOD range. A one-level texture 1,024 texels wide is
// read at level 0 whatever the level, while textureOffset(s, p, ivec2(1,
// 0)) moves by one texel of the computed level, 2^level texels of level 0:
// the shift shows the level. (lavapipe cannot judge these: its sampler and
// its offsets use its own level, which rounds 1.49 down.)
struct QuantCase {
    const char *name;
    float raw;         // log2 of the texels per fragment
    const char *extra; // more arguments of textureOffset
    bool implicitLevels;
    int level;
};

const QuantCase kQuantCases[] = {
    {"raw-1-49-rounds-up", 1.49f, "", true, 2},   // 32 x 1.49 = 47.7 -> 48/32 = 1.5
    {"raw-1-45-rounds-down", 1.45f, "", true, 1}, // 46.4 -> 46/32 = 1.4375
    {"raw-2-51", 2.51f, "", true, 3},
    {"raw-2-47", 2.47f, "", true, 2},
    {"negative-clamped-to-range", -0.3f, "", true, 0},
    {"bias-20-counts-as-6", 0.0f, ", 20.0", true, 6},
    {"bias-minus-40-counts-as-minus-16", 17.0f, ", -40.0", true, 1},
    {"switched-off", 1.49f, "", false, 0},
};

class LevelQuantisation : public ::testing::TestWithParam<QuantCase> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

TEST_P(LevelQuantisation, OffsetMovesByTheQuantisedLevel) {
    const QuantCase &k = GetParam();
    const Tex tex{tscTEX_2D, 1024, 4, 1, 1, false, tscTEX_NEAREST, tscTEX_NEAREST, tscTEX_REPEAT};
    const float step = std::exp2(k.raw) / 1024.0f;
    const float base[2] = {0.25f, 0.375f}, steps[2] = {step, step};
    uint32_t ours[4][4];
    RunOursInQuad(std::string("textureOffset(s, p, ivec2(1, 0)") + k.extra + ")", tex, base, steps,
                  k.implicitLevels, ours);
    const std::vector<uint32_t> texels = Texels(tex);
    for (int l = 0; l < 4; ++l) {
        const double u = QuadCoordinate(base[0], step, l, 0),
                     v = QuadCoordinate(base[1], step, l, 1);
        const double x = std::floor((u - std::floor(u)) * 1024.0) + std::ldexp(1.0, k.level);
        const int64_t column = ((int64_t)x % 1024 + 1024) % 1024;
        const int64_t row = ((int64_t)std::floor((v - std::floor(v)) * 4.0) % 4 + 4) % 4;
        EXPECT_EQ(ours[l][0], texels[(size_t)(row * 1024 + column) * 4])
            << "fragment " << l << ": read " << F(ours[l][0]) << ", texel (" << column << ", "
            << row << ") of level " << k.level << " holds "
            << F(texels[(size_t)(row * 1024 + column) * 4]);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelQuantisation, ::testing::ValuesIn(kQuantCases),
                         codegen_test::CaseName<QuantCase>);

} // namespace

} // namespace texture_test
