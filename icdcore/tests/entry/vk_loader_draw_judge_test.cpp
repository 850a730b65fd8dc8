// Draws of this driver judged by lavapipe through one loader: each case
// records the same draw with the same SPIR-V on both devices into a cleared
// RGBA8 target and the two images must agree byte for byte. A difference is
// a fault of the draw words or of the simulated GPU's executor.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../glsl_spirv.h"
#include "kal_gpu_testctl.h"
#include "kal_shader_core.h"
#include "kal_testctl.h"
#include "loader_format_list_gen.h"
#include "loader_judge_fixture.h"

namespace {

// Side in texels of the square colour and depth targets. Several shader strings repeat the number
// by hand: the storing fragment program indexes rows with 32, the 3D and shadow programs divide by
// 32.0, and the texture programs divide by 16.0 so that coordinates run from -0.5 to 1.5. Changing
// this constant means changing those strings with it.
constexpr uint32_t kSize = 32;

// The default vertex program. Each instance moves right by 0.25 in clip space, which is 4 texels
// under the full 32-texel viewport and 2 under the half-size one, so instances overlap but can be
// told apart. The point size is written because point lists take their size from it; the other
// topologies ignore it.
const char *kVertex = "#version 450\n"
                      "layout(location = 0) in vec2 pos;\n"
                      "layout(location = 1) in vec4 colour;\n"
                      "layout(location = 0) out vec4 v;\n"
                      "void main() {\n"
                      "  gl_Position = vec4(pos + vec2(0.25 * gl_InstanceIndex, 0.0), 0.0, 1.0);\n"
                      "  gl_PointSize = 1.0;\n"
                      "  v = colour;\n"
                      "}\n";
// Writes the interpolated vertex colour unchanged, so a differing texel points at rasterisation,
// interpolation or the output stage and not at shader arithmetic.
const char *kFragment = "#version 450\n"
                        "layout(location = 0) in vec4 v;\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() { o = v; }\n";
/* Draws with a depth target: the vertex colour's alpha is its depth. */
const char *kDepthVertex =
    "#version 450\n"
    "layout(location = 0) in vec2 pos;\n"
    "layout(location = 1) in vec4 colour;\n"
    "layout(location = 0) out vec4 v;\n"
    "void main() {\n"
    "  gl_Position = vec4(pos + vec2(0.25 * gl_InstanceIndex, 0.0), colour.a, 1.0);\n"
    "  v = colour;\n"
    "}\n";
/* Draws into three colour targets. */
const char *kThreeOutputs = "#version 450\n"
                            "layout(location = 0) in vec4 v;\n"
                            "layout(location = 0) out vec4 o0;\n"
                            "layout(location = 1) out vec4 o1;\n"
                            "layout(location = 2) out vec4 o2;\n"
                            "void main() {\n"
                            "  o0 = v;\n"
                            "  o1 = v.bgra * 0.75;\n"
                            "  o2 = vec4(v.g, 1.0 - v.r, v.b * 0.5, 0.25);\n"
                            "}\n";
/* Four colour outputs, each its own mix of the vertex colour. */
const char *kFourOutputs = "#version 450\n"
                           "layout(location = 0) in vec4 v;\n"
                           "layout(location = 0) out vec4 o0;\n"
                           "layout(location = 1) out vec4 o1;\n"
                           "layout(location = 2) out vec4 o2;\n"
                           "layout(location = 3) out vec4 o3;\n"
                           "void main() {\n"
                           "  o0 = v;\n"
                           "  o1 = v.bgra * 0.75;\n"
                           "  o2 = vec4(v.g, 1.0 - v.r, v.b * 0.5, 0.25);\n"
                           "  o3 = vec4(v.b * 0.5 + 0.25, v.r, 1.0 - v.g, 0.5);\n"
                           "}\n";
/* Draws the vertex colour in mid tones, where sRGB encoding changes every
 * component. */
const char *kMidTones = "#version 450\n"
                        "layout(location = 0) in vec4 v;\n"
                        "layout(location = 0) out vec4 o;\n"
                        "void main() {\n"
                        "  o = vec4(v.rgb * 0.5 + 0.2, v.a);\n"
                        "}\n";
/* Draws without a colour target: a fragment program without outputs. */
const char *kNoOutput = "#version 450\n"
                        "void main() {}\n";

// Vertex layout shared by the cases: a position at byte 0 and a colour at byte 8, 24 bytes in all.
// makePipeline and the tests that build a vertex input of their own repeat the offset 8 and use
// the size as the stride, so a field added or moved here has to be followed there.
struct Vertex {
    float x, y, r, g, b, a;
};

/* Rasteriser and blend state of a draw. */
struct Raster {
    VkCullModeFlags cull;
    VkFrontFace front;
    bool blend;
    // The factors apply to colour and alpha alike, since makePipeline copies them into both halves
    // of the blend state. A case that needs separate alpha factors gives Targets::firstBlend
    // instead.
    VkBlendFactor srcColor, dstColor;
    VkBlendOp op;
    // VkColorComponentFlags bits: red 1, green 2, blue 4, alpha 8, so 0xF writes everything. A
    // component left out keeps the clear value in the target.
    uint32_t writeMask;
    bool discard = false; /* rasterizer discard */
};
// No culling, no blending, every component written. The factors ONE and ZERO have no effect while
// blending is off, but they are still copied into the blend states that tests build for further
// targets, which must equal the first one where independent blending is not offered.
const Raster kPlain{VK_CULL_MODE_NONE,
                    VK_FRONT_FACE_COUNTER_CLOCKWISE,
                    false,
                    VK_BLEND_FACTOR_ONE,
                    VK_BLEND_FACTOR_ZERO,
                    VK_BLEND_OP_ADD,
                    0xF};

/* One draw: its vertices and indices, topology, viewport, scissor, the
 * draw's counts and the rasteriser and blend state. */
struct Case {
    const char *name;
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices; /* empty: not indexed */
    // Chooses the width of the index buffer: 32-bit when true, else each index is cut to its low
    // 16 bits. It has no effect when the index list is empty.
    bool index32;
    // Primitive restart. The restart index depends on the width: with 16-bit indices it is 0xFFFF,
    // as the list {0, 1, 2, 0xFFFF, 1, 3, 2} uses to split a strip into two triangles.
    bool restart;
    VkPrimitiveTopology topology;
    VkViewport viewport;
    VkRect2D scissor;
    // The counts passed to the draw command. `first` is the first vertex of a plain draw but the
    // vertex offset added to every index of an indexed one. When a test supplies its own Issue
    // function, these values are not passed to any command by draw(), so several tests leave count
    // at 0.
    uint32_t count, instances, first;
    Raster raster;
};

// The red, green and blue of each vertex add up to 1, so every interpolated colour does too. The
// clear colour (0.2, 0.4, 0.6) adds up to 1.2, which is why counting texels that differ from the
// clear colour finds exactly the covered ones. New vertices for these cases should keep away from
// that sum.
const std::vector<Vertex> kTriangle = {
    {-0.8f, -0.9f, 1, 0, 0, 1}, {0.9f, -0.6f, 0, 1, 0, 1}, {-0.2f, 0.85f, 0, 0, 1, 1}};
// Ordered for a triangle strip: top left, top right, bottom left, bottom right, with y pointing
// down. Starting at vertex 1 with three vertices therefore draws only the lower right half. The
// colours add up to at least 1.75 at each vertex, so no blend of them reaches the clear colour.
const std::vector<Vertex> kQuad = {{-0.7f, -0.7f, 1, 1, 0, 1},
                                   {0.7f, -0.7f, 0, 1, 1, 1},
                                   {-0.7f, 0.7f, 1, 0, 1, 1},
                                   {0.7f, 0.7f, 0.5f, 0.25f, 1, 1}};
/* Left: clockwise in framebuffer space (y down); right: counter-clockwise. */
const std::vector<Vertex> kTwoWindings = {
    {-0.9f, -0.8f, 1, 0, 0, 0.5f}, {-0.1f, -0.8f, 0, 1, 0, 0.5f}, {-0.5f, 0.8f, 0, 0, 1, 0.5f},
    {0.1f, -0.8f, 1, 1, 0, 0.5f},  {0.5f, 0.8f, 0, 1, 1, 0.5f},   {0.9f, -0.8f, 1, 0, 1, 0.5f}};
const VkViewport kFull{0, 0, float(kSize), float(kSize), 0, 1};
// Covers the whole target. It serves as the default scissor and also as the render area, so the
// clear reaches every texel even when a case narrows its scissor.
const VkRect2D kAll{{0, 0}, {kSize, kSize}};

// Entry 0 must stay a plain, unculled triangle without indices: the resource tests and the depth
// bias case take it by position. The entries "vertex_colours", "points" and "lines" are also
// looked up by name by the draws that rasterise nothing. Other entries can be added or reordered
// freely, provided their names stay unique.
const Case kCases[] = {
    {"vertex_colours",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     kPlain},
    {"scissor",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     {{5, 7}, {17, 11}},
     3,
     1,
     0,
     kPlain},
    {"flipped_viewport",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     {0, float(kSize), float(kSize), -float(kSize), 0, 1},
     kAll,
     3,
     1,
     0,
     kPlain},
    {"offset_viewport",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     {6, 4, 20, 16, 0, 1},
     kAll,
     3,
     1,
     0,
     kPlain},
    {"strip_first_vertex",
     kQuad,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
     kFull,
     kAll,
     3,
     1,
     1,
     kPlain},
    {"indexed16_restart",
     kQuad,
     {0, 1, 2, 0xFFFF, 1, 3, 2},
     false,
     true,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
     kFull,
     kAll,
     7,
     1,
     0,
     kPlain},
    {"indexed32",
     kQuad,
     {0, 1, 2, 2, 1, 3},
     true,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     kPlain},
    {"instanced",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     {0, 0, float(kSize) / 2, float(kSize) / 2, 0, 1},
     kAll,
     3,
     3,
     0,
     kPlain},
    {"lines",
     kQuad,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
     kFull,
     kAll,
     4,
     1,
     0,
     kPlain},
    {"points",
     kQuad,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
     kFull,
     kAll,
     4,
     1,
     0,
     kPlain},
    /* A clockwise and a counter-clockwise triangle (in framebuffer space)
     * under each cull mode and front face. */
    {"cull_back",
     kTwoWindings,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     {VK_CULL_MODE_BACK_BIT, VK_FRONT_FACE_COUNTER_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}},
    {"cull_front_clockwise",
     kTwoWindings,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     {VK_CULL_MODE_FRONT_BIT, VK_FRONT_FACE_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}},
    {"cull_both",
     kTwoWindings,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     6,
     1,
     0,
     {VK_CULL_MODE_FRONT_AND_BACK, VK_FRONT_FACE_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xF}},
    {"blend_alpha",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     {VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, true, VK_BLEND_FACTOR_SRC_ALPHA,
      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD, 0xF}},
    {"blend_subtract_dst",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     {VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, true, VK_BLEND_FACTOR_DST_COLOR,
      VK_BLEND_FACTOR_ONE, VK_BLEND_OP_REVERSE_SUBTRACT, 0xF}},
    {"write_mask",
     kTriangle,
     {},
     false,
     false,
     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
     kFull,
     kAll,
     3,
     1,
     0,
     {VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, false, VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_A_BIT}},
};

/* Programs that read resources. Every one is drawn with one layout: push
 * constants (32 bytes) and set 0 with a uniform buffer at binding 0 and a
 * storage buffer at binding 1, all seen by both stages. */
struct Programs {
    const char *name;
    // GLSL source text, compiled by draw() for each device. When a Programs value is given, these
    // two replace every other choice of shader, including the fixture's vertexProgram and the
    // targets' fragment program.
    const char *vertex, *fragment;
    /* The sampler of the texture at binding 2 (8 x 8 RGBA8 texels). */
    VkFilter filter = VK_FILTER_NEAREST;
    // Applied to all three axes, so a 3D texture is wrapped or clamped in depth the same way as in
    // width and height.
    VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    // Read only where the address mode clamps to the border; the other entries carry it because
    // the table is filled by position. Integer textures need one of the integer colours and
    // normalised ones a float colour.
    VkBorderColor border = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    /* The texture's view: 2D, or 3D (4 slices), a 2D array (3 layers) or a
     * cube. */
    VkImageViewType view = VK_IMAGE_VIEW_TYPE_2D;
    /* Both modules without their names (as a stripped build ships them). */
    bool stripped = false;
    /* The texture's format: normalised, or unsigned integer (sampled
     * through a usampler, with the integer border colours). */
    VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
    /* Arrays of textures besides: binding 5 holds three combined image
     * samplers, binding 6 three sampled images and binding 7 two samplers;
     * image element k is a 2D view of the texture's layer k (the view type
     * is then a 2D array), sampler element 0 the one above and element 1
     * a nearest, mirrored one (combined element k takes sampler k % 2). */
    bool arrays = false;
};

/* The module without its OpName and OpMemberName instructions. */
std::vector<uint32_t> withoutNames(const std::vector<uint32_t> &code) {
    // A SPIR-V module starts with five header words, and each instruction after them carries its
    // length in words in the upper half of its first word and its opcode in the lower half. The
    // loop walks from instruction to instruction by that length and copies all but the two name
    // opcodes. The first word 0x00040005, for instance, is a four-word OpName and is dropped.
    constexpr uint32_t kOpName = 5, kOpMemberName = 6, kHeaderWords = 5;
    // Too short to hold a header: the input goes back unchanged, since copying five words from it
    // would read past its end.
    if (code.size() < kHeaderWords)
        return code;
    std::vector<uint32_t> out(code.begin(), code.begin() + kHeaderWords);
    for (size_t i = kHeaderWords; i < code.size();) {
        const uint32_t n = code[i] >> 16, op = code[i] & 0xFFFFu;
        // A length of zero would keep the loop on the same word for ever, and one that reaches
        // past the end would copy foreign memory. Either way the whole module is returned as it
        // came, not a half-stripped one.
        if (n == 0 || i + n > code.size())
            return code;
        if (op != kOpName && op != kOpMemberName)
            out.insert(out.end(), code.begin() + static_cast<std::ptrdiff_t>(i),
                       code.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
    }
    return out;
}

/* Layers of the texture of a 2D array view: the elements of the arrays of
 * textures. */
constexpr uint32_t kArrayLayers = 3;

/* Slices of the 3D texture and layers of the texture of a view type. */
uint32_t slicesOf(VkImageViewType view) {
    // Four slices for a 3D view and one for the others. The value sizes the image's depth, the
    // upload buffer and the copy extent, so all three stay in step by calling this function.
    return view == VK_IMAGE_VIEW_TYPE_3D ? 4u : 1u;
}
uint32_t layersOf(VkImageViewType view) {
    // Six faces for a cube, three layers for a 2D array, one otherwise. A 3D texture has slices
    // but a single layer, so slices and layers are never both above one and their product is the
    // number of 8 x 8 planes to upload.
    return view == VK_IMAGE_VIEW_TYPE_CUBE       ? 6u
           : view == VK_IMAGE_VIEW_TYPE_2D_ARRAY ? kArrayLayers
                                                 : 1u;
}
// Texels along each side of the sampled texture. With coordinates spanning two units over 32
// target texels, each texture texel covers two target texels, so nearest filtering shows blocks
// and linear filtering shows the steps between them.
constexpr uint32_t kTextureSize = 8;
// The size of kUniform: sixteen floats, that is the four vec4 members of the uniform block.
constexpr uint32_t kUniformBytes = 64;
/* The storage buffer: four colours, then a word per texel of the target. */
constexpr uint32_t kStorageBytes = 64 + kSize * kSize * 4;
// Two vec4 values: a shift whose x and y move the triangle, then at byte 16 a tint for the
// fragment stage. The fragment program declares only the tint, with an explicit offset of 16, so
// the order of the halves must not change.
const float kPush[8] = {0.25f, -0.125f, 0, 0, 0.5f, 0.75f, 1.0f, 1.0f};
// Four vec4 values in the order the uniform blocks declare them: scale, bias, shift and white.
// With both stages reading the block, a colour is scaled twice and biased once: a red of 1 becomes
// 1 x 0.5 x 0.5 + 0.2 = 0.45.
const float kUniform[16] = {0.5f,   0.25f,  1.0f, 1.0f, 0.2f, 0.0f, 0.4f, 0.0f,
                            -0.25f, 0.125f, 0,    0,    1,    1,    1,    1};
// Red, green, blue and yellow, at the start of the storage buffer. Programs pick one by vertex
// index or by target column modulo 4, so a wrong stride or offset shows as a swapped colour.
const float kStorageColours[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};

/* The depth-stencil target of a draw and its tests (format UNDEFINED:
 * none), whether the draw has a colour target, the clear values. */
struct Targets {
    // Any format other than UNDEFINED adds a depth attachment behind the colour targets. Without a
    // Programs value or a vertex program of the fixture it also switches to the vertex program
    // that takes depth from the colour's alpha.
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    // When false, the first target is neither created nor read back, and draw() returns no texels
    // for it. The occlusion count is then what is left to compare.
    bool colour = true;
    VkFormat first = VK_FORMAT_R8G8B8A8_UNORM; /* the first colour target's format */
    // Filled by the cases without its sType, which makePipeline sets after copying. Left at zero,
    // it disables the depth, depth bounds and stencil tests.
    VkPipelineDepthStencilStateCreateInfo tests{};
    float clearDepth = 1.0f;
    uint32_t clearStencil = 0;
    float biasConstant = 0, biasSlope = 0; /* both 0: no depth bias */
    bool query = true;                     /* an occlusion query around the draw */
    /* Colour targets after the first: format and blend state of each, and
     * the clear value of all of them. */
    std::vector<VkFormat> more;
    // One entry for each format in `more`, in the same order. makePipeline appends them behind the
    // first target's blend state, and Vulkan requires as many blend states as the subpass has
    // colour attachments, so both lists must be changed together.
    std::vector<VkPipelineColorBlendAttachmentState> moreBlend;
    VkClearColorValue moreClear = {{0.125f, 0.375f, 0.625f, 1.0f}};
    /* The first colour target's clear value. */
    VkClearColorValue firstClear = {{0.2f, 0.4f, 0.6f, 1.0f}};
    /* The first colour target's blend state instead of the case's, when
     * given, and the pipeline's blend constants. */
    bool firstBlendGiven = false;
    VkPipelineColorBlendAttachmentState firstBlend{};
    // Handed to every pipeline, but they only matter for blend factors that name a constant.
    float blendConstants[4] = {0, 0, 0, 0};
    /* The fragment program (none: the vertex colour's). */
    const char *fragment = nullptr;
};

/* The chip row the program runs on (the loader judge's environment). */
int chipRow() {
    // An unset variable gives row 0, and so does text that is not a number, because atoi returns 0
    // for it. The tests use the row only to know what the driver should offer or refuse.
    const char *row = std::getenv("KAL_GPU_CHIP_ROW");
    return row != nullptr ? std::atoi(row) : 0;
}

/* The registry's row of a format (null for a format it does not list). */
const formatlist::Format *formatRow(VkFormat f) {
    // A linear search. The result points into the generated table, so callers may keep it without
    // owning it.
    for (const formatlist::Format &row : formatlist::kFormats)
        if (row.format == f)
            return &row;
    return nullptr;
}

/* Bytes per texel of the colour formats the cases draw into. */
uint32_t texelBytes(VkFormat f) {
    // A format missing from the registry counts as four bytes. The depth tests use the same
    // function to step through the returned texels, so reading back and comparing agree on the
    // size even then.
    const formatlist::Format *row = formatRow(f);
    return row != nullptr ? row->bytes : 4u;
}

/* Rows of the older generations (6, 4: varno3 and varno2), whose texture
 * units have no border colour: the program adds the border's part of each
 * sample, and of a linear footprint with float weights of its own, whose
 * rounding may move an 8-bit value by one. */
bool programAddsBorder() {
    const int row = chipRow();
    return row == 6 || row == 4;
}

/* The texels of both drivers agree, four bytes each (kSize texels a row,
 * every target's after the other's), each byte within `steps`. */
void expectSameTexels(const std::vector<uint8_t> &got, const std::vector<uint8_t> &expected,
                      int steps = 0) {
    // A fatal assertion leaves only this function, not the calling test. It must come first,
    // because the loop indexes both vectors by the length of the first.
    ASSERT_EQ(got.size(), expected.size());
    size_t differ = 0, first = got.size();
    // Compares in groups of four bytes, whatever the format. The result is exact for any format
    // when `steps` is 0, but for texels of another size the reported position is that of a
    // four-byte group.
    for (size_t i = 0; i < got.size(); i += 4) {
        bool same = true;
        for (size_t k = i; k < i + 4; ++k)
            same = same && std::abs(int(got[k]) - int(expected[k])) <= steps;
        // The post-increment runs only for a group that differs, so `differ` counts all of them
        // while `first` keeps the number of the earliest one.
        if (!same && differ++ == 0)
            first = i / 4;
    }
    // Turns the group number back into a byte offset for the message, or 0 when nothing differed.
    // Coordinates are counted over all targets in a row: group 1100 gives x 12, y 34, which for
    // four-byte texels is row 2 of the second target.
    const size_t at = first < got.size() ? first * 4 : 0;
    EXPECT_EQ(differ, 0u) << "texels differ; the first at x " << first % kSize << " y "
                          << first / kSize << ": " << std::hex << int(got[at]) << ' '
                          << int(got[at + 1]) << ' ' << int(got[at + 2]) << ' ' << int(got[at + 3])
                          << " for " << int(expected[at]) << ' ' << int(expected[at + 1]) << ' '
                          << int(expected[at + 2]) << ' ' << int(expected[at + 3]);
}

/* Draws on both devices under the validation layer. */
class DrawOnBoth : public icdtest::LoaderJudge {
  protected:
    // Set in the constructor because GoogleTest runs it before SetUp, where the fixture opens its
    // devices.
    DrawOnBoth() { validate = true; }
    // All bits set means that no count was obtained. draw() stores that value on entry and
    // replaces it only when a query was recorded and its result was ready.
    uint64_t samples = 0; /* the occlusion count of the last draw */
    /* Records a draw command in place of the case's vkCmdDraw or
     * vkCmdDrawIndexed; the buffers it makes are released after the
     * submission. */
    using Issue = std::function<void(const icdtest::Gpu &, VkCommandBuffer,
                                     std::vector<icdtest::LoaderJudge::HostBuffer> *)>;
    /* When set: commands recorded before the render pass begins, and what
     * the host does between the end of the recording and the submission. */
    std::function<void(const icdtest::Gpu &, VkCommandBuffer)> beforePass;
    // Called on both devices, after the command buffer has ended and before anything is submitted.
    // A test that sets this or beforePass should clear it again, as the functions stay in the
    // fixture for every later draw.
    std::function<void(const icdtest::Gpu &)> afterRecording;
    /* The vertex program (null: the case's own) and the pipeline's vertex
     * input (null: the vertices of the case at binding 0). */
    const char *vertexProgram = nullptr;
    // Not copied: it must point at a structure, with all the arrays and chained structures it
    // names, that lives until the last draw has made its pipeline.
    const VkPipelineVertexInputStateCreateInfo *vertexInput = nullptr;
    /* What ending the recording of a draw on this driver returns, and what
     * it returned for the last draw. */
    VkResult endsWith = VK_SUCCESS;
    // Set by every draw on either device. When it is not VK_SUCCESS, the command buffer is not
    // submitted, so the storage buffer and the targets hold nothing the draw produced.
    VkResult ended = VK_SUCCESS;
    /* The target's texels after the case's draw on g (none without a
     * colour target; further targets' texels follow); with programs, the
     * storage buffer's bytes after it too; the draw's occlusion count in
     * samples. */
    std::vector<uint8_t> draw(const icdtest::Gpu &g, const Case &c,
                              const Programs *programs = nullptr,
                              std::vector<uint8_t> *storage = nullptr, const Targets &t = Targets{},
                              const Issue &issue = nullptr) {
        // Runs one complete draw on one device: it compiles the shaders, creates every object,
        // records and submits, reads the results into host memory and destroys everything again.
        // Nothing is shared between two calls but the fixture's settings, so the two devices
        // cannot influence each other. The result starts with the first target's bytes, followed
        // by each further target in the order of `more`; `storage` is written only when programs
        // are given.
        std::vector<uint8_t> out;
        // Marks the count as missing before anything can return early, so the count of an earlier
        // draw is never taken for this one's.
        samples = ~uint64_t{0};
        const bool depth = t.depthFormat != VK_FORMAT_UNDEFINED;
        // The first match wins: the programs' own vertex shader, then the one the fixture was
        // given, then the depth variant when there is a depth target, and last the plain one. A
        // test that sets vertexProgram and uses a depth target has to write a depth itself.
        std::vector<uint32_t> vs = icdtest::glslToSpirv(programs != nullptr ? programs->vertex
                                                        : vertexProgram != nullptr ? vertexProgram
                                                        : depth                    ? kDepthVertex
                                                                                   : kVertex,
                                                        "vert");
        // The same order for the fragment stage: the programs' shader, then the targets' own, then
        // the plain colour one. With further colour targets the caller has to name a shader that
        // has an output for each.
        std::vector<uint32_t> fs = icdtest::glslToSpirv(programs != nullptr     ? programs->fragment
                                                        : t.fragment != nullptr ? t.fragment
                                                                                : kFragment,
                                                        "frag");
        // Counts the words before and after. If the compiler emitted no names, stripping would
        // change nothing and the case would pass without testing a stripped module, so the check
        // fails the test then.
        if (programs != nullptr && programs->stripped) {
            const size_t named = vs.size() + fs.size();
            vs = withoutNames(vs);
            fs = withoutNames(fs);
            EXPECT_LT(vs.size() + fs.size(), named) << "the modules had names to strip";
        }
        EXPECT_FALSE(vs.empty() || fs.empty()) << "glslangValidator is needed";
        // Returns before any Vulkan object exists, so there is nothing to release. The caller sees
        // an empty result and its size check stops the test.
        if (vs.empty() || fs.empty())
            return out;
        VkDevice dev = g.device;
        VkShaderModule modules[2] = {module(g, vs), module(g, fs)};
        // Every optional handle starts as null. Vulkan's destroy and free functions ignore a null
        // handle, which lets the clean-up at the end run without asking which targets or resources
        // this draw had.
        VkDeviceMemory imageMemory = VK_NULL_HANDLE, depthMemory = VK_NULL_HANDLE;
        VkImage image = VK_NULL_HANDLE, depthImage = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE, depthView = VK_NULL_HANDLE;
        std::vector<VkImageView> views;
        std::vector<VkAttachmentDescription> atts;
        const VkAttachmentDescription att = drawkit::clearedAttachment(t.first);
        // The order of attachments is fixed: first colour target, further colour targets, depth.
        // The views, the attachment descriptions and the clear values are matched by index, so
        // each of the three lists must be filled in this order.
        if (t.colour) {
            image = transferImage(g, t.first, kSize, kSize, VK_IMAGE_TILING_OPTIMAL, &imageMemory,
                                  0, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
            view = view2D(g, image, t.first, VK_IMAGE_ASPECT_COLOR_BIT);
            views.push_back(view);
            atts.push_back(att);
        }
        std::vector<VkImage> moreImages(t.more.size());
        std::vector<VkDeviceMemory> moreMemory(t.more.size());
        for (size_t i = 0; i < t.more.size(); ++i) {
            moreImages[i] =
                transferImage(g, t.more[i], kSize, kSize, VK_IMAGE_TILING_OPTIMAL, &moreMemory[i],
                              0, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
            views.push_back(view2D(g, moreImages[i], t.more[i], VK_IMAGE_ASPECT_COLOR_BIT));
            // A copy of the first target's description with another format, so load, store and
            // layout handling are the same for every colour target. This works without a first
            // target too, as `att` is made in either case.
            VkAttachmentDescription a = att;
            a.format = t.more[i];
            atts.push_back(a);
        }
        // Taken before the depth attachment is appended, so it is the number of colour targets and
        // at the same time the index of the depth attachment, which the clear values rely on
        // further down.
        const uint32_t colours = static_cast<uint32_t>(atts.size());
        // D24_UNORM_S8_UINT is the one combined format the cases use. A view of it as an
        // attachment names both aspects, while the pure depth formats must not name a stencil
        // aspect.
        const bool stencil = t.depthFormat == VK_FORMAT_D24_UNORM_S8_UINT;
        if (depth) {
            depthImage = transferImage(g, t.depthFormat, kSize, kSize, VK_IMAGE_TILING_OPTIMAL,
                                       &depthMemory, 0, VK_SAMPLE_COUNT_1_BIT,
                                       VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
            depthView =
                view2D(g, depthImage, t.depthFormat,
                       VK_IMAGE_ASPECT_DEPTH_BIT |
                           (stencil ? VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT} : 0u));
            views.push_back(depthView);
            atts.push_back(drawkit::clearedDepthAttachment(t.depthFormat));
        }
        const VkRenderPass pass = renderPass(g, atts, colours, false, depth);
        const VkFramebuffer fb = framebuffer(g, pass, views, kSize, kSize);
        const VkShaderStageFlags both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
        // One range of 32 bytes for both stages. The push command must name the same stages for
        // these bytes as the range does, so both use the variable `both`.
        const VkPushConstantRange range{both, 0, sizeof kPush};
        // The position in this vector equals the binding number, and the code below relies on that
        // when it looks up a descriptor type as bindings[i]. New bindings must go at the end, in
        // order.
        std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, both, nullptr},
            {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, both, nullptr},
            {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
             nullptr},
            {3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
            {4, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
        // Bindings 5, 6 and 7 exist only for programs that use arrays, so the other programs'
        // layouts have no descriptors that nobody wrote. They continue the rule that index and
        // binding number are equal.
        if (programs != nullptr && programs->arrays) {
            bindings.push_back({5, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kArrayLayers,
                                VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
            bindings.push_back({6, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kArrayLayers,
                                VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
            bindings.push_back(
                {7, VK_DESCRIPTOR_TYPE_SAMPLER, 2, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
        }
        /* The arrays' layer views and their second sampler. */
        std::vector<VkImageView> layerViews;
        VkSampler mirrored = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
        icdtest::LoaderJudge::HostBuffer uniform, storageBuffer, texels;
        VkImage texture = VK_NULL_HANDLE;
        VkDeviceMemory textureMemory = VK_NULL_HANDLE;
        VkImageView textureView = VK_NULL_HANDLE;
        VkSampler sampler = VK_NULL_HANDLE;
        if (programs != nullptr) {
            set = descriptorSet(g, bindings, &setLayout, &pool);
            uniform = filledBuffer(g, kUniform, kUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
            /* The colours, then words that the draw's stores replace. */
            std::vector<uint8_t> initial(kStorageBytes, 0xA5);
            // Lays the four colours over the first 64 bytes; the remaining 4096 bytes keep the
            // fill 0xA5. A store that is missing or lands at the wrong word therefore shows as a
            // difference from lavapipe's buffer.
            std::memcpy(initial.data(), kStorageColours, sizeof kStorageColours);
            storageBuffer =
                filledBuffer(g, initial.data(), initial.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
            const VkDescriptorBufferInfo infos[2] = {{uniform.buffer, 0, kUniformBytes},
                                                     {storageBuffer.buffer, 0, kStorageBytes}};
            for (uint32_t i = 0; i < 2; ++i)
                drawkit::writeDescriptor(kit(g), set, i, bindings[i].descriptorType, nullptr,
                                         &infos[i]);
            /* The texture: seeded texels copied in before the draw. */
            const uint32_t slices = slicesOf(programs->view), layers = layersOf(programs->view);
            // Sized for four-byte texels: 256 bytes for a plain 2D texture, 768 for the array,
            // 1024 for the 3D texture and 1536 for the cube. A format with smaller texels, such as
            // R16_UNORM, reads only the beginning.
            texels = hostBuffer(g, kTextureSize * kTextureSize * 4 * slices * layers, 7);
            texture = textureImage(g, programs->view, programs->format, &textureMemory);
            EXPECT_EQ(drawkit::createView(kit(g), texture, programs->view, programs->format,
                                          {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers},
                                          &textureView),
                      VK_SUCCESS);
            // Only the fields that matter are set. The zero mip range is enough, because the
            // texture has a single level, and setting both filters alike makes the result
            // independent of whether a sample counts as magnified or minified.
            VkSamplerCreateInfo sci{};
            sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
            sci.magFilter = sci.minFilter = programs->filter;
            sci.addressModeU = sci.addressModeV = sci.addressModeW = programs->address;
            sci.borderColor = programs->border;
            EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(dev, &sci, nullptr, &sampler),
                      VK_SUCCESS);
            // One record serves bindings 2, 3 and 4. Vulkan reads the sampler and the view for a
            // combined descriptor, the view alone for a sampled image and the sampler alone for a
            // sampler.
            const VkDescriptorImageInfo image{sampler, textureView,
                                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            /* The same view and sampler as a separate image and sampler too. */
            for (uint32_t i = 2; i < 5; ++i)
                drawkit::writeDescriptor(kit(g), set, i, bindings[i].descriptorType, &image,
                                         nullptr);
            if (programs->arrays) {
                // Reuses the create info of the first sampler. That one already exists, so
                // changing the structure now affects only the second, mirrored sampler.
                sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
                sci.addressModeU = sci.addressModeV = sci.addressModeW =
                    VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
                EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(dev, &sci, nullptr, &mirrored),
                          VK_SUCCESS);
                const VkSampler samplers[2] = {sampler, mirrored};
                std::vector<VkDescriptorImageInfo> combined, images;
                // Each array element looks at one layer, so mixing up elements gives visibly
                // different texels. Elements 0, 1 and 2 of the combined array take samplers 0, 1
                // and 0, which also tells a wrong sampler from a wrong image.
                for (uint32_t k = 0; k < kArrayLayers; ++k) {
                    VkImageView v = VK_NULL_HANDLE;
                    // The layer views have RGBA8 written in, not the programs' format. A program
                    // that uses arrays must therefore keep its texture in that format, as both of
                    // the table's entries do.
                    EXPECT_EQ(drawkit::createView(kit(g), texture, VK_IMAGE_VIEW_TYPE_2D,
                                                  VK_FORMAT_R8G8B8A8_UNORM,
                                                  {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, k, 1}, &v),
                              VK_SUCCESS);
                    layerViews.push_back(v);
                    combined.push_back(
                        {samplers[k % 2], v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
                    images.push_back({VK_NULL_HANDLE, v, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
                }
                // Separate samplers have no image, so the view is null and the layout is not read.
                const VkDescriptorImageInfo lone[2] = {
                    {sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED},
                    {mirrored, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED}};
                // Writes three whole arrays in one call. The count comes from the layout binding,
                // so it is 3, 3 and 2, and each pointer must lead to at least that many records.
                // The vectors stay in scope until the update has returned, after which the driver
                // no longer needs them.
                VkWriteDescriptorSet w[3] = {};
                const VkDescriptorImageInfo *infos[3] = {combined.data(), images.data(), lone};
                for (uint32_t i = 0; i < 3; ++i) {
                    w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
                    w[i].dstSet = set;
                    w[i].dstBinding = 5 + i;
                    w[i].descriptorCount = bindings[5 + i].descriptorCount;
                    w[i].descriptorType = bindings[5 + i].descriptorType;
                    w[i].pImageInfo = infos[i];
                }
                fn<PFN_vkUpdateDescriptorSets>("vkUpdateDescriptorSets")(dev, 3, w, 0, nullptr);
            }
        }
        // Without programs the layout is empty: the plain shaders use neither descriptors nor push
        // constants, and nothing is bound for them.
        const VkPipelineLayout layout =
            programs != nullptr ? pipelineLayout(g, {setLayout}, {range}) : pipelineLayout(g);
        VkPipeline pipeline = makePipeline(g, modules, layout, pass, c, t);
        // A pool with a single occlusion query. It is created and reset even when the draw records
        // no query, which keeps one path for both; only begin, end and the reading of the result
        // depend on the setting.
        VkQueryPoolCreateInfo qci{};
        qci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        qci.queryType = VK_QUERY_TYPE_OCCLUSION;
        qci.queryCount = 1;
        VkQueryPool query = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateQueryPool>("vkCreateQueryPool")(dev, &qci, nullptr, &query),
                  VK_SUCCESS);

        // Holds the case's vertices and is bound at binding 0 in every draw. Tests with further
        // vertex streams bind those from their Issue function at binding 1 and up.
        icdtest::LoaderJudge::HostBuffer vb =
            filledBuffer(g, c.vertices.data(), c.vertices.size() * sizeof(Vertex),
                         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
        // Writes each index in the width the case asks for by copying its first two or four bytes.
        // Taking the first two gives the low half on a little-endian host, so 0xFFFF stays 0xFFFF
        // as a 16-bit restart index.
        std::vector<uint8_t> indexBytes;
        for (uint32_t i : c.indices) {
            const uint8_t *p = reinterpret_cast<const uint8_t *>(&i);
            indexBytes.insert(indexBytes.end(), p, p + (c.index32 ? 4 : 2));
        }
        // A case without indices would ask for a buffer of size zero, which Vulkan does not allow.
        // The padding is never read, as the buffer is not bound then.
        indexBytes.resize(std::max<size_t>(indexBytes.size(), 4));
        icdtest::LoaderJudge::HostBuffer ib =
            filledBuffer(g, indexBytes.data(), indexBytes.size(), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
        // The byte count follows the format: 4096 for a four-byte format, 16384 for one with
        // sixteen bytes a texel. The copy back and the returned vector use the same number.
        const VkDeviceSize firstBytes = VkDeviceSize{kSize} * kSize * texelBytes(t.first);
        icdtest::LoaderJudge::HostBuffer readback = hostBuffer(g, firstBytes, 0, 0xCD);

        VkCommandBuffer cb = beginOne(g);
        if (texture != VK_NULL_HANDLE) {
            const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0,
                                              VK_REMAINING_ARRAY_LAYERS};
            // The old layout UNDEFINED lets the driver drop the image's contents, which is fine
            // because the copy that follows writes every texel. The range covers all layers, so
            // array and cube textures change layout as a whole.
            VkImageMemoryBarrier b = drawkit::layoutBarrier(texture, all, VK_IMAGE_LAYOUT_UNDEFINED,
                                                            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                                            VK_ACCESS_TRANSFER_WRITE_BIT);
            auto barrier = fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier");
            barrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                    nullptr, 0, nullptr, 1, &b);
            // One region for all layers and slices. Row length and image height stay zero, which
            // means the texels are packed tightly, layer after layer and slice after slice, just
            // as the buffer was sized.
            VkBufferImageCopy copy{};
            copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layersOf(programs->view)};
            copy.imageExtent = {kTextureSize, kTextureSize, slicesOf(programs->view)};
            fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
                cb, texels.buffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
            // Makes the copied texels visible to the fragment stage, the only stage the image
            // bindings are declared for. A vertex program that samples would need its stage added
            // here as well as in the bindings.
            b = drawkit::layoutBarrier(texture, all, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                       VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
            barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                    nullptr, 0, nullptr, 1, &b);
        }
        // A query has to be reset before it is begun, and the reset is not allowed inside a render
        // pass, so it stands here. The beforePass hook runs at this point for the same reason:
        // fills, copies and dispatches must also be recorded outside the pass.
        fn<PFN_vkCmdResetQueryPool>("vkCmdResetQueryPool")(cb, query, 0, 1);
        if (beforePass)
            beforePass(g, cb);
        // One clear value for each attachment, in attachment order. The first loop gives every
        // colour target the first clear value and the second overwrites those of the further
        // targets; without a first target the second starts at index 0. The depth value goes to
        // the index right after the colours.
        std::vector<VkClearValue> clears(atts.size());
        /* Components that are whole multiples of 1/255 away from a rounding
         * tie. */
        for (uint32_t i = 0; i < colours; ++i)
            clears[i].color = t.firstClear;
        /* Further targets: exact in half floats too (lavapipe's clears
         * truncate to half floats where this driver rounds to nearest). */
        for (uint32_t i = t.colour ? 1 : 0; i < colours; ++i)
            clears[i].color = t.moreClear;
        if (depth)
            clears[colours].depthStencil = {t.clearDepth, t.clearStencil};
        VkRenderPassBeginInfo rbi{};
        rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        rbi.renderPass = pass;
        rbi.framebuffer = fb;
        // Always the whole target. The clear ignores the scissor, so texels outside a small
        // scissor hold the clear colour on both devices and can be compared as well.
        rbi.renderArea = kAll;
        rbi.clearValueCount = static_cast<uint32_t>(atts.size());
        rbi.pClearValues = clears.data();
        fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                       pipeline);
        fn<PFN_vkCmdSetViewport>("vkCmdSetViewport")(cb, 0, 1, &c.viewport);
        fn<PFN_vkCmdSetScissor>("vkCmdSetScissor")(cb, 0, 1, &c.scissor);
        if (programs != nullptr) {
            // The whole 32 bytes are pushed even if a program reads half of them. This must follow
            // the creation of the layout with the same range and come before the draw.
            fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, layout, both, 0, sizeof kPush,
                                                             kPush);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
        }
        const VkDeviceSize zero = 0;
        fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 0, 1, &vb.buffer, &zero);
        // The query begins inside the render pass, and must therefore end inside the same subpass.
        // It spans only the draw, so clears and copies add nothing to the count.
        if (t.query)
            fn<PFN_vkCmdBeginQuery>("vkCmdBeginQuery")(cb, query, 0, 0);
        // Collects buffers that the Issue function creates while recording. The GPU reads them
        // during execution, so they may be released only after the submission has been waited for.
        std::vector<icdtest::LoaderJudge::HostBuffer> made;
        // Bound before the Issue function runs, so indirect indexed draws find the case's indices
        // without binding anything themselves.
        if (!c.indices.empty())
            fn<PFN_vkCmdBindIndexBuffer>("vkCmdBindIndexBuffer")(
                cb, ib.buffer, 0, c.index32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
        if (issue) {
            issue(g, cb, &made);
        } else if (!c.indices.empty()) {
            // The first index is always 0, and the case's `first` goes in as the vertex offset.
            // Reading it as a first index would be wrong for any case that sets it.
            fn<PFN_vkCmdDrawIndexed>("vkCmdDrawIndexed")(cb, c.count, c.instances, 0,
                                                         static_cast<int32_t>(c.first), 0);
        } else {
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, c.count, c.instances, c.first, 0);
        }
        if (t.query)
            fn<PFN_vkCmdEndQuery>("vkCmdEndQuery")(cb, query, 0);
        fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        if (t.colour)
            copyToBuffer(cb, image, kSize, kSize, readback.buffer);
        // A driver reports a failure met while recording only here, since the recording commands
        // return nothing. That is why a refused draw is judged by this result.
        ended = fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb);
        // The result a test expects applies to this driver alone; lavapipe has to succeed in any
        // case.
        EXPECT_EQ(ended, g.device == ours.device ? endsWith : VK_SUCCESS);
        if (afterRecording)
            afterRecording(g);
        // A command buffer whose recording failed is invalid and must not be submitted. The rest
        // of the function still runs, so all objects are released on that path too.
        if (ended == VK_SUCCESS)
            submitAndWait(g, cb);
        if (t.colour)
            out.assign(readback.bytes, readback.bytes + firstBytes);
        if (storage != nullptr && storageBuffer.bytes != nullptr)
            storage->assign(storageBuffer.bytes, storageBuffer.bytes + kStorageBytes);
        // Each further target is read back in a command buffer of its own after the draw has
        // finished. They are left out when the recording failed, so the result is then shorter
        // than a successful one.
        for (size_t i = 0; i < t.more.size() && ended == VK_SUCCESS; ++i) {
            /* Each further target's texels follow, read back alike. */
            const VkDeviceSize bytes = VkDeviceSize{kSize} * kSize * texelBytes(t.more[i]);
            icdtest::LoaderJudge::HostBuffer b = hostBuffer(g, bytes, 0, 0xCD);
            VkCommandBuffer copy = beginOne(g);
            copyToBuffer(copy, moreImages[i], kSize, kSize, b.buffer);
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(copy), VK_SUCCESS);
            submitAndWait(g, copy);
            out.insert(out.end(), b.bytes, b.bytes + bytes);
            release(g, b);
        }
        // The call does not ask to wait. If the command buffer was never submitted, the query has
        // no result, the call does not return VK_SUCCESS and `samples` keeps its marker value.
        uint64_t count = 0;
        /* The queue is idle: the count is there (no wait). */
        if (t.query && fn<PFN_vkGetQueryPoolResults>("vkGetQueryPoolResults")(
                           dev, query, 0, 1, sizeof count, &count, sizeof count,
                           VK_QUERY_RESULT_64_BIT) == VK_SUCCESS)
            samples = count;
        fn<PFN_vkDestroyQueryPool>("vkDestroyQueryPool")(dev, query, nullptr);

        // From here on everything is destroyed in an order that respects dependencies: views
        // before their image, images before their memory. The descriptor set is not freed by
        // itself, because destroying its pool releases it. The waits above guarantee that the
        // device no longer uses any of it.
        if (programs != nullptr) {
            for (VkImageView v : layerViews)
                fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, v, nullptr);
            fn<PFN_vkDestroySampler>("vkDestroySampler")(dev, mirrored, nullptr);
            fn<PFN_vkDestroySampler>("vkDestroySampler")(dev, sampler, nullptr);
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, textureView, nullptr);
            fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, texture, nullptr);
            fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, textureMemory, nullptr);
            release(g, texels);
            release(g, uniform);
            release(g, storageBuffer);
            fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, pool, nullptr);
            fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, setLayout,
                                                                                 nullptr);
        }
        for (icdtest::LoaderJudge::HostBuffer &b : made)
            release(g, b);
        release(g, readback);
        release(g, ib);
        release(g, vb);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        for (VkImageView v : views)
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, v, nullptr);
        // Adds the first and the depth target to the lists of further ones, so one loop destroys
        // all images and a second frees all memory. The handles are null where the draw had no
        // such target, which both calls accept.
        moreImages.push_back(image);
        moreImages.push_back(depthImage);
        moreMemory.push_back(imageMemory);
        moreMemory.push_back(depthMemory);
        for (VkImage i : moreImages)
            fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, i, nullptr);
        for (VkDeviceMemory m : moreMemory)
            fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, m, nullptr);
        for (VkShaderModule m : modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        return out;
    }

    /* The texels of both drivers agree (every target's, one after another)
     * and ours ran the draw. */
    void judge(const Case &c, const Issue &issue, const Targets &t = Targets{}) {
        // Compares one draw on both devices and is used by tests that record their own command or
        // targets. The reference is drawn first and the counter of executed draws is read between
        // the two, so it measures this driver alone. An Issue function passed here must record
        // exactly one draw. The samples are not compared; a test that cares has to do it.
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const std::vector<uint8_t> expected = draw(lavapipe, c, nullptr, nullptr, t, issue);
        const size_t drawsBefore = kal_shader_core_testctl_draws();
        const std::vector<uint8_t> got = draw(ours, c, nullptr, nullptr, t, issue);
        EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1);
        // A refusal is checked apart from the texels, since it explains a wrong picture: the
        // message holds the reason given by the shader core.
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        ASSERT_EQ(got.size(), expected.size());
        expectSameTexels(got, expected);
    }

    /* A sampled texture of the view type and a four-byte format, bound to
     * memory of its own. */
    VkImage textureImage(const icdtest::Gpu &g, VkImageViewType view, VkFormat format,
                         VkDeviceMemory *memory) {
        // Starts from a plain 2D image and changes only what the view type needs. The transfer use
        // is for the upload that draw() records.
        VkImageCreateInfo ci =
            drawkit::imageInfo2D(format, kTextureSize, kTextureSize,
                                 VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
        ci.imageType = view == VK_IMAGE_VIEW_TYPE_3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
        ci.extent.depth = slicesOf(view);
        ci.arrayLayers = layersOf(view);
        // A cube view may only be made of an image created with this flag. The six layers the flag
        // requires come from layersOf.
        if (view == VK_IMAGE_VIEW_TYPE_CUBE)
            ci.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        return boundImage(g, ci, memory);
    }

    // Translates a Case and its Targets into one pipeline. The binding and attribute arrays are
    // locals that the state points to, so the pipeline must be created before this function
    // returns, as it is.
    VkPipeline makePipeline(const icdtest::Gpu &g, const VkShaderModule *modules,
                            VkPipelineLayout layout, VkRenderPass pass, const Case &c,
                            const Targets &t) {
        drawkit::GraphicsPipelineState s;
        s.vertex = modules[0];
        s.fragment = modules[1];
        const VkVertexInputBindingDescription binding{0, sizeof(Vertex),
                                                      VK_VERTEX_INPUT_RATE_VERTEX};
        // Position and colour of Vertex at byte 0 and byte 8, in the locations the vertex programs
        // declare. A program that reads only the position still works, since an unread attribute
        // does no harm.
        const VkVertexInputAttributeDescription attributes[2] = {
            {0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
        // Copies the structure but not the arrays behind its pointers. Those belong to the test
        // and are read when the pipeline is created.
        if (vertexInput != nullptr) {
            s.vertexInput = *vertexInput;
        } else {
            s.vertexInput.vertexBindingDescriptionCount = 1;
            s.vertexInput.pVertexBindingDescriptions = &binding;
            s.vertexInput.vertexAttributeDescriptionCount = 2;
            s.vertexInput.pVertexAttributeDescriptions = attributes;
        }
        s.assembly.topology = c.topology;
        s.assembly.primitiveRestartEnable = c.restart ? VK_TRUE : VK_FALSE;
        s.raster.cullMode = c.raster.cull;
        s.raster.frontFace = c.raster.front;
        s.raster.rasterizerDiscardEnable = c.raster.discard ? VK_TRUE : VK_FALSE;
        // Bias is switched on by either factor being non-zero, so a case cannot ask for an enabled
        // bias of zero. A purely sloped bias works as well as a constant one.
        s.raster.depthBiasEnable = t.biasConstant != 0 || t.biasSlope != 0 ? VK_TRUE : VK_FALSE;
        s.raster.depthBiasConstantFactor = t.biasConstant;
        s.raster.depthBiasSlopeFactor = t.biasSlope;
        s.hasDepthStencil = t.depthFormat != VK_FORMAT_UNDEFINED;
        s.depthStencil = t.tests;
        // Set after the copy, because the copy would overwrite it with the zero the cases leave
        // there.
        s.depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
        VkPipelineColorBlendAttachmentState blend{};
        blend.colorWriteMask = c.raster.writeMask;
        blend.blendEnable = c.raster.blend ? VK_TRUE : VK_FALSE;
        blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = c.raster.srcColor;
        blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = c.raster.dstColor;
        blend.colorBlendOp = blend.alphaBlendOp = c.raster.op;
        // Produces one entry, or none when there is no first colour target. The targets' own blend
        // state replaces the case's as a whole, write mask included; the two are not merged.
        s.blends.assign(t.colour ? 1 : 0, t.firstBlendGiven ? t.firstBlend : blend);
        // The further targets follow in attachment order. The blend states need to match the
        // colour attachments of the render pass in number and order.
        s.blends.insert(s.blends.end(), t.moreBlend.begin(), t.moreBlend.end());
        std::copy(t.blendConstants, t.blendConstants + 4, s.blendConstants);
        s.layout = layout;
        s.pass = pass;
        return graphicsPipeline(g, s);
    }
};

// Carries the table parameter of the basic cases. The indirect and vertex input fixtures derive
// from it too, but run as ordinary tests and never ask for the parameter.
class DrawJudge : public DrawOnBoth, public ::testing::WithParamInterface<Case> {};

TEST_P(DrawJudge, AgreesWithLavapipe) {
    const Case &c = GetParam();
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> expected = draw(lavapipe, c);
    // Saved at once, because the next draw overwrites the fixture's count.
    const uint64_t judged = samples;
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    // Number of draw pipelines the shader core keeps. Both the pipeline and its modules are
    // destroyed inside draw(), so the number has to be back where it was; a growing number means
    // that something outlived its program.
    const size_t keptBefore = kal_shader_core_testctl_draw_pipelines();
    const std::vector<uint8_t> got = draw(ours, c);
    EXPECT_EQ(kal_shader_core_testctl_draw_pipelines(), keptBefore)
        << "the lavapipe pipelines of the draw's program go with the program";
    EXPECT_EQ(samples, judged) << "the occlusion query's count differs from lavapipe's";
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    /* The occlusion count: every texel the draw changed passed as a sample
     * (opaque draws over a clear colour no vertex colour reaches). */
    if (!c.raster.blend && c.raster.writeMask == 0xF) {
        // Counts the texels that no longer hold the clear colour: 0.2, 0.4 and 0.6 are 51, 102 and
        // 153 of 255, that is 0x33, 0x66 and 0x99. The count is taken from lavapipe's image, so
        // the hardware counter is checked against the reference and not against itself. Blending
        // and partial write masks are excluded because they could leave a covered texel partly or
        // wholly unchanged.
        uint64_t changed = 0;
        for (size_t i = 0; i < expected.size(); i += 4)
            changed += expected[i] != 0x33 || expected[i + 1] != 0x66 || expected[i + 2] != 0x99;
        /* The unit's count restarts where the draw's query begins: it
         * holds this draw's samples alone, whatever ran before. */
        const uint64_t passed = kal_gpu_testctl_occlusion_samples_passed(0);
        /* Overlapping instances pass some texels more than once. */
        if (c.instances == 1)
            EXPECT_EQ(passed, changed);
        else
            EXPECT_GE(passed, changed);
    }
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    expectSameTexels(got, expected);
}

/* Programs that read push constants, uniform and storage buffers (and
 * store into the storage buffer from the fragment stage), each drawn on
 * this driver and on lavapipe: target texels and the storage buffer's
 * bytes must agree. */
const char *kPlainVertex = "#version 450\n"
                           "layout(location = 0) in vec2 pos;\n"
                           "layout(location = 1) in vec4 colour;\n"
                           "layout(location = 0) out vec4 v;\n"
                           "void main() { gl_Position = vec4(pos, 0.0, 1.0); v = colour; }\n";
// Moves the triangle by the pushed shift (0.25, -0.125), that is 4 texels right and 2 up under the
// full viewport. The tint is declared but left to the fragment stage.
const char *kPushVertex = "#version 450\n"
                          "layout(location = 0) in vec2 pos;\n"
                          "layout(location = 1) in vec4 colour;\n"
                          "layout(location = 0) out vec4 v;\n"
                          "layout(push_constant) uniform P { vec4 shift; vec4 tint; } p;\n"
                          "void main() {\n"
                          "  gl_Position = vec4(pos + p.shift.xy, 0.0, 1.0);\n"
                          "  v = colour;\n"
                          "}\n";
// Reads the first and third member of the block, at bytes 0 and 32, so a wrong member offset
// either moves the triangle or changes its colour.
const char *kUniformVertex = "#version 450\n"
                             "layout(location = 0) in vec2 pos;\n"
                             "layout(location = 1) in vec4 colour;\n"
                             "layout(location = 0) out vec4 v;\n"
                             "layout(set = 0, binding = 0) uniform U { vec4 scale, bias, shift, "
                             "white; } u;\n"
                             "void main() {\n"
                             "  gl_Position = vec4(pos + u.shift.xy, 0.0, 1.0);\n"
                             "  v = colour * u.scale;\n"
                             "}\n";
// Takes its colour from the storage buffer and not from the vertex stream. The vertex index modulo
// 4 keeps the read inside the four colours, and the triangle of case 0 uses the first three.
const char *kStorageVertex = "#version 450\n"
                             "layout(location = 0) in vec2 pos;\n"
                             "layout(location = 0) out vec4 v;\n"
                             "layout(set = 0, binding = 1) readonly buffer S { vec4 colours[4]; } "
                             "s;\n"
                             "void main() {\n"
                             "  gl_Position = vec4(pos, 0.0, 1.0);\n"
                             "  v = s.colours[gl_VertexIndex % 4];\n"
                             "}\n";
const char *kPlainFragment = "#version 450\n"
                             "layout(location = 0) in vec4 v;\n"
                             "layout(location = 0) out vec4 o;\n"
                             "void main() { o = v; }\n";
// Declares only the tint at byte 16. The explicit offset lets the block match the second half of
// what draw() pushes without naming the first half.
const char *kPushFragment =
    "#version 450\n"
    "layout(location = 0) in vec4 v;\n"
    "layout(location = 0) out vec4 o;\n"
    "layout(push_constant) uniform P { layout(offset = 16) vec4 tint; } p;\n"
    "void main() { o = v * p.tint; }\n";
// Declares just the first two members of the uniform block. A shorter block is allowed as long as
// the bound range covers it, and the members keep their offsets.
const char *kUniformFragment = "#version 450\n"
                               "layout(location = 0) in vec4 v;\n"
                               "layout(location = 0) out vec4 o;\n"
                               "layout(set = 0, binding = 0) uniform U { vec4 scale, bias; } u;\n"
                               "void main() { o = v * u.scale + u.bias; }\n";
// Paints vertical stripes one texel wide that repeat every four columns, so an index that is off
// by one shifts the whole picture. The triangle's alpha is 1 and leaves the colours as they are.
const char *kStorageFragment = "#version 450\n"
                               "layout(location = 0) in vec4 v;\n"
                               "layout(location = 0) out vec4 o;\n"
                               "layout(set = 0, binding = 1) readonly buffer S { vec4 colours[4]; "
                               "} s;\n"
                               "void main() { o = s.colours[int(gl_FragCoord.x) % 4] * v.a; }\n";
// Stores each covered texel's packed colour in the word of its position, behind the 64 bytes of
// colours, and swaps red and blue in the target. The two outputs differ on purpose, so a value
// sent to the wrong place is noticed. Uncovered texels leave their word at the initial 0xA5 bytes.
const char *kStoringFragment =
    "#version 450\n"
    "layout(location = 0) in vec4 v;\n"
    "layout(location = 0) out vec4 o;\n"
    "layout(set = 0, binding = 1) buffer S { vec4 colours[4]; uint texels[]; } s;\n"
    "void main() {\n"
    "  ivec2 at = ivec2(gl_FragCoord.xy);\n"
    "  s.texels[at.y * 32 + at.x] = packUnorm4x8(v);\n"
    "  o = v.bgra;\n"
    "}\n";

/* Texture coordinates from -0.5 to 1.5 over the target: every address
 * mode shows, and linear filtering blends neighbouring texels. */
const char *kTextureFragment = "#version 450\n"
                               "layout(location = 0) in vec4 v;\n"
                               "layout(location = 0) out vec4 o;\n"
                               "layout(set = 0, binding = 2) uniform sampler2D t;\n"
                               "void main() {\n"
                               "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
                               "  o = texture(t, uv);\n"
                               "}\n";

/* The texels a linear filter would read, green of each (a gather). */
const char *kGatherFragment = "#version 450\n"
                              "layout(location = 0) in vec4 v;\n"
                              "layout(location = 0) out vec4 o;\n"
                              "layout(set = 0, binding = 2) uniform sampler2D t;\n"
                              "void main() {\n"
                              "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
                              "  o = textureGather(t, uv, 1);\n"
                              "}\n";

// The same picture as the combined sampler, but with image and sampler taken from bindings 3 and
// 4. draw() writes the same view and sampler to all three bindings.
const char *kSeparateFragment = "#version 450\n"
                                "layout(location = 0) in vec4 v;\n"
                                "layout(location = 0) out vec4 o;\n"
                                "layout(set = 0, binding = 3) uniform texture2D image;\n"
                                "layout(set = 0, binding = 4) uniform sampler s;\n"
                                "void main() {\n"
                                "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
                                "  o = texture(sampler2D(image, s), uv);\n"
                                "}\n";

// The layer coordinate grows with x and is rounded to the nearest layer: columns 0 to 5 read layer
// 0, columns 6 to 17 layer 1 and the rest layer 2. In the last two columns the value rounds to 3
// and is clamped to layer 2, so the clamp is tested as well.
const char *kArrayFragment = "#version 450\n"
                             "layout(location = 0) in vec4 v;\n"
                             "layout(location = 0) out vec4 o;\n"
                             "layout(set = 0, binding = 2) uniform sampler2DArray t;\n"
                             "void main() {\n"
                             "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
                             "  o = texture(t, vec3(uv, gl_FragCoord.x / 12.0));\n"
                             "}\n";
/* Unsigned integer textures: each component's value over 255, so the
 * integer border colours (0 and 1) show as bytes 0 and 1. */
const char *kUintFragment = "#version 450\n"
                            "layout(location = 0) in vec4 v;\n"
                            "layout(location = 0) out vec4 o;\n"
                            "layout(set = 0, binding = 2) uniform usampler2D t;\n"
                            "void main() {\n"
                            "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
                            "  o = vec4(texture(t, uv)) / 255.0;\n"
                            "}\n";
// The integer variant of the array program, with the same layers over the columns. Dividing by 255
// turns each 8-bit value into the same byte in the target.
const char *kUintArrayFragment =
    "#version 450\n"
    "layout(location = 0) in vec4 v;\n"
    "layout(location = 0) out vec4 o;\n"
    "layout(set = 0, binding = 2) uniform usampler2DArray t;\n"
    "void main() {\n"
    "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
    "  o = vec4(texture(t, vec3(uv, gl_FragCoord.x / 12.0))) / 255.0;\n"
    "}\n";
// The depth coordinate runs from about 0.02 to 0.98 down the target, so all four slices are
// crossed. With linear filtering neighbouring slices are blended too, and the first and last rows
// reach past the outer slice centres into the address mode.
const char *k3DFragment = "#version 450\n"
                          "layout(location = 0) in vec4 v;\n"
                          "layout(location = 0) out vec4 o;\n"
                          "layout(set = 0, binding = 2) uniform sampler3D t;\n"
                          "void main() {\n"
                          "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
                          "  o = texture(t, vec3(uv, gl_FragCoord.y / 32.0));\n"
                          "}\n";
// Builds a direction that changes its major axis within the target. In the middle, z is 0.6 and
// the +Z face shows; at p = (0.9, 0.5) z is -0.3, so x is largest and the +X face shows. The Y
// faces appear near the top and bottom edges.
const char *kCubeFragment = "#version 450\n"
                            "layout(location = 0) in vec4 v;\n"
                            "layout(location = 0) out vec4 o;\n"
                            "layout(set = 0, binding = 2) uniform samplerCube t;\n"
                            "void main() {\n"
                            "  vec2 p = gl_FragCoord.xy / 16.0 - 1.0;\n"
                            "  o = texture(t, vec3(p.x, p.y, 0.6 - abs(p.x)));\n"
                            "}\n";

/* Arrays of textures, each element read with a constant index: the
 * thirds of the target show elements 0, 1 and 2. */
const char *kCombinedArrayFragment = "#version 450\n"
                                     "layout(location = 0) in vec4 v;\n"
                                     "layout(location = 0) out vec4 o;\n"
                                     "layout(set = 0, binding = 5) uniform sampler2D ts[3];\n"
                                     "void main() {\n"
                                     "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
                                     "  vec4 a = texture(ts[0], uv), b = texture(ts[1], uv);\n"
                                     "  vec4 c = texture(ts[2], uv * 1.5 + 0.25);\n"
                                     "  float x = gl_FragCoord.x;\n"
                                     "  o = x < 11.0 ? a : x < 22.0 ? b : c;\n"
                                     "}\n";
// Rows 0 to 10 show image 2 with the case's sampler, rows 11 to 21 image 0 and the remaining rows
// image 1, both with the mirrored sampler. Image and sampler numbers are paired unevenly, so using
// one index for both would show. All three samples are taken before the choice, since implicit
// derivatives are undefined in control flow that varies between fragments.
const char *kSeparateArrayFragment =
    "#version 450\n"
    "layout(location = 0) in vec4 v;\n"
    "layout(location = 0) out vec4 o;\n"
    "layout(set = 0, binding = 6) uniform texture2D images[3];\n"
    "layout(set = 0, binding = 7) uniform sampler samplers[2];\n"
    "void main() {\n"
    "  vec2 uv = gl_FragCoord.xy / 16.0 - 0.5;\n"
    "  vec4 a = texture(sampler2D(images[2], samplers[0]), uv);\n"
    "  vec4 b = texture(sampler2D(images[0], samplers[1]), uv * 1.5);\n"
    "  vec4 c = texture(sampler2D(images[1], samplers[1]), uv + 0.125);\n"
    "  float y = gl_FragCoord.y;\n"
    "  o = y < 11.0 ? a : y < 22.0 ? b : c;\n"
    "}\n";

// Filled by position: name, vertex, fragment, filter, address mode, border, view, stripped,
// format, arrays. An entry may stop early and take the defaults for the rest, but to set a late
// field all the ones before it must be written out. Cases whose address mode or format the driver
// does not offer are skipped by the test and need no special mark here.
const Programs kPrograms[] = {
    {"push_vertex", kPushVertex, kPlainFragment},
    {"push_fragment", kPlainVertex, kPushFragment},
    {"push_both_stages", kPushVertex, kPushFragment},
    {"uniform_vertex", kUniformVertex, kPlainFragment},
    {"uniform_fragment", kPlainVertex, kUniformFragment},
    {"uniform_both_stages", kUniformVertex, kUniformFragment},
    {"storage_vertex", kStorageVertex, kPlainFragment},
    {"storage_fragment", kPlainVertex, kStorageFragment},
    {"fragment_stores", kPlainVertex, kStoringFragment},
    {"all_at_once", kPushVertex, kStoringFragment},
    {"texture_nearest_repeat", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"texture_linear_repeat", kPlainVertex, kTextureFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"texture_nearest_mirror", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"texture_linear_clamp", kPlainVertex, kTextureFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"texture_border_white", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
    {"texture_border_black", kPlainVertex, kTextureFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
    {"separate_linear_mirror", kPlainVertex, kSeparateFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"separate_nearest_border", kPlainVertex, kSeparateFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
    {"texture_2d_array", kPlainVertex, kArrayFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    {"texture_3d", kPlainVertex, k3DFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_3D},
    {"texture_cube", kPlainVertex, kCubeFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_CUBE},
    {"combined_sampler_array", kPlainVertex, kCombinedArrayFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, false, VK_FORMAT_R8G8B8A8_UNORM, true},
    {"separate_image_and_sampler_arrays", kPlainVertex, kSeparateArrayFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, false, VK_FORMAT_R8G8B8A8_UNORM, true},
    {"stripped_modules", kPushVertex, kUniformFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_IMAGE_VIEW_TYPE_2D,
     true},
    /* Clamping to each standard border colour: with texture_border_white
     * and texture_border_black above, every float colour nearest and
     * linear in 2D; arrays; and the integer colours of an integer
     * texture (nearest: integer formats do not filter linearly). */
    {"border_transparent_nearest", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"border_transparent_linear", kPlainVertex, kTextureFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"border_opaque_black_nearest", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK},
    {"border_opaque_white_linear", kPlainVertex, kTextureFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE},
    {"border_array_transparent_nearest", kPlainVertex, kArrayFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    {"border_array_transparent_linear", kPlainVertex, kArrayFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    {"border_array_opaque_black_linear", kPlainVertex, kArrayFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    {"border_array_opaque_white_nearest", kPlainVertex, kArrayFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    {"border_int_transparent", kPlainVertex, kUintFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_INT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D, false, VK_FORMAT_R8G8B8A8_UINT},
    {"border_int_opaque_black", kPlainVertex, kUintFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_INT_OPAQUE_BLACK,
     VK_IMAGE_VIEW_TYPE_2D, false, VK_FORMAT_R8G8B8A8_UINT},
    {"border_int_opaque_white", kPlainVertex, kUintFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_INT_OPAQUE_WHITE,
     VK_IMAGE_VIEW_TYPE_2D, false, VK_FORMAT_R8G8B8A8_UINT},
    {"border_int_array_transparent", kPlainVertex, kUintArrayFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_INT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, false, VK_FORMAT_R8G8B8A8_UINT},
    {"border_int_array_opaque_white", kPlainVertex, kUintArrayFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_INT_OPAQUE_WHITE,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY, false, VK_FORMAT_R8G8B8A8_UINT},
    /* Mirror-clamp addressing: the coordinates run from -0.5 to 1.5, so
     * each axis shows the mirrored texels left of 0 and the clamped edge
     * right of 1. */
    {"mirror_clamp_nearest", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"mirror_clamp_linear", kPlainVertex, kTextureFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"mirror_clamp_separate_nearest", kPlainVertex, kSeparateFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"mirror_clamp_array_nearest", kPlainVertex, kArrayFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_2D_ARRAY},
    /* 16-bit normalised textures (4 bytes a texel or less), read
     * through the texture-format conversion the driver asks for. */
    {"texture_r16g16_unorm", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_IMAGE_VIEW_TYPE_2D,
     false, VK_FORMAT_R16G16_UNORM},
    {"texture_r16g16_unorm_linear", kPlainVertex, kTextureFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_IMAGE_VIEW_TYPE_2D,
     false, VK_FORMAT_R16G16_UNORM},
    {"texture_r16g16_snorm", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_IMAGE_VIEW_TYPE_2D,
     false, VK_FORMAT_R16G16_SNORM},
    {"texture_r16_unorm", kPlainVertex, kTextureFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK, VK_IMAGE_VIEW_TYPE_2D,
     false, VK_FORMAT_R16_UNORM},
    {"gather_green_repeat", kPlainVertex, kGatherFragment, VK_FILTER_LINEAR,
     VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"gather_green_clamp", kPlainVertex, kGatherFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK},
    {"mirror_clamp_3d_nearest", kPlainVertex, k3DFragment, VK_FILTER_NEAREST,
     VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
     VK_IMAGE_VIEW_TYPE_3D},
};

class ResourceJudge : public DrawOnBoth {
  protected:
    /* Fragment stores need their feature on both devices. */
    /* Vulkan 1.2: its features name mirror-clamp addressing. */
    ResourceJudge() { apiVersion = VK_API_VERSION_1_2; }
    void SetUp() override {
        // The base class opens the devices first, because the features can only be asked of a
        // physical device it has found. The logical devices are then opened a second time with the
        // wanted features.
        ASSERT_NO_FATAL_FAILURE(DrawOnBoth::SetUp());
        /* Mirror-clamp addressing where this driver offers it (lavapipe
         * does). */
        VkPhysicalDeviceVulkan12Features offered{};
        // The structure type has to be set before the query: the driver recognises each chained
        // structure by it.
        offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        VkPhysicalDeviceFeatures2 query{};
        query.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        query.pNext = &offered;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &query);
        mirrorClamp = offered.samplerMirrorClampToEdge == VK_TRUE;
        // A fresh structure that names only the one feature, in place of the queried one, which
        // would ask for everything this driver offers and might name features lavapipe lacks.
        VkPhysicalDeviceVulkan12Features wanted{};
        wanted.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        // Copied from what was offered, so a driver without mirror-clamp addressing still opens
        // its device and only the cases that need it are skipped.
        wanted.samplerMirrorClampToEdge = offered.samplerMirrorClampToEdge;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &wanted;
        // Needed by the programs that write the storage buffer from the fragment stage; the next
        // line does the same for the vertex stage. Without them such a shader is not valid on the
        // device, and the validation layer is active in these tests.
        features.features.fragmentStoresAndAtomics = VK_TRUE;
        features.features.vertexPipelineStoresAndAtomics = VK_TRUE;
        ASSERT_NO_FATAL_FAILURE(reopen(&features));
    }
    bool mirrorClamp = false; /* this driver offers samplerMirrorClampToEdge */
};
class ProgramResources : public ResourceJudge, public ::testing::WithParamInterface<Programs> {};

TEST_P(ProgramResources, AgreeWithLavapipe) {
    const Programs &p = GetParam();
    // Skipping is not silent loss: another test states which sampler features this driver leaves
    // out, so a change in what it offers shows there.
    if (p.address == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE && !mirrorClamp)
        GTEST_SKIP() << "samplerMirrorClampToEdge is not offered";
    // Only this driver's format features are asked here. A format it does not sample must not be
    // given to it, as even creating the texture would break Vulkan's rules.
    VkFormatProperties props{};
    fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
        ours.pd, p.format, &props);
    if ((props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0)
        GTEST_SKIP() << "the texture's format is not offered for sampling";
    std::vector<uint8_t> expectedStorage, gotStorage;
    // Every program draws the first case, so the shape is constant and only the resource access
    // varies.
    const std::vector<uint8_t> expected = draw(lavapipe, kCases[0], &p, &expectedStorage);
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> got = draw(ours, kCases[0], &p, &gotStorage);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    ASSERT_EQ(got.size(), expected.size());
    // Only linear filtering towards a border gets a tolerance, and only on chip rows where the
    // program adds the border itself. Every other combination has to match to the byte.
    const bool linearBorder =
        p.filter == VK_FILTER_LINEAR && p.address == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    expectSameTexels(got, expected, linearBorder && programAddsBorder() ? 1 : 0);
    ASSERT_EQ(expectedStorage.size(), size_t{kStorageBytes});
    ASSERT_EQ(gotStorage.size(), expectedStorage.size());
    // Compares the storage buffer word by word after the texels. Words 0 to 15 are the four
    // colours; word 16 + n belongs to target texel n. Word 50, for example, is texel 34, at x 2, y
    // 1.
    size_t words = 0, firstWord = 0;
    for (size_t i = 0; i < gotStorage.size(); i += 4)
        if (std::memcmp(&gotStorage[i], &expectedStorage[i], 4) != 0 && words++ == 0)
            firstWord = i / 4;
    EXPECT_EQ(words, 0u) << "storage words differ; the first is word " << firstWord;
}

/* Draws that rasterise nothing (rasterizer discard, or every triangle
 * culled) still run the vertex program: its stores and atomics land as
 * lavapipe's do, and the target keeps its clear colour. */
const char *kStoringVertex =
    "#version 450\n"
    "layout(location = 0) in vec2 pos;\n"
    "layout(location = 1) in vec4 colour;\n"
    "layout(location = 0) out vec4 v;\n"
    "layout(set = 0, binding = 1) buffer S { vec4 colours[4]; uint words[]; } s;\n"
    "void main() {\n"
    "  gl_Position = vec4(pos, 0.0, 1.0);\n"
    "  gl_PointSize = 1.0;\n"
    "  v = colour;\n"
    "  atomicAdd(s.words[0], 1u);\n"
    "  s.words[1 + gl_VertexIndex] = packUnorm4x8(colour) ^ uint(gl_VertexIndex);\n"
    "}\n";
// Uses the defaults for the texture, which is created and bound but not sampled. The plain
// fragment program is only there to complete the pipeline.
const Programs kStoringPrograms{"vertex_stores", kStoringVertex, kPlainFragment};

struct UnrasterisedCase {
    const char *name;
    // Resolved by strcmp when the test runs. A name that is not in the table fails the test
    // instead of dropping the case.
    const char *draw; /* the name of the drawn case in kCases */
    bool discard;     /* rasterizer discard, else every triangle culled */
};
// Points and lines appear only with rasterizer discard, since culling applies to triangles alone
// and would leave them visible.
const UnrasterisedCase kUnrasterised[] = {
    {"triangles_discarded", "vertex_colours", true},
    {"triangles_culled_front_and_back", "vertex_colours", false},
    {"points_discarded", "points", true},
    {"lines_discarded", "lines", true},
};

class UnrasterisedDraws : public ResourceJudge,
                          public ::testing::WithParamInterface<UnrasterisedCase> {};

TEST_P(UnrasterisedDraws, StoreAsLavapipeDoes) {
    const UnrasterisedCase &u = GetParam();
    const Case *found = nullptr;
    for (const Case &k : kCases)
        if (std::strcmp(k.name, u.draw) == 0)
            found = &k;
    ASSERT_NE(found, nullptr) << "no case " << u.draw;
    // A copy, because the next lines change the rasteriser state and the table is shared by other
    // tests.
    Case c = *found;
    // Discard stops everything behind the vertex stages, while culling removes triangles later on.
    // A driver may handle the two in different places, but in neither may it leave out the vertex
    // program.
    if (u.discard)
        c.raster.discard = true;
    else
        c.raster.cull = VK_CULL_MODE_FRONT_AND_BACK;
    std::vector<uint8_t> expectedStorage, gotStorage;
    const std::vector<uint8_t> expected = draw(lavapipe, c, &kStoringPrograms, &expectedStorage);
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const std::vector<uint8_t> got = draw(ours, c, &kStoringPrograms, &gotStorage);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    ASSERT_EQ(expected.size(), size_t{kSize} * kSize * 4);
    ASSERT_EQ(got.size(), expected.size());
    expectSameTexels(got, expected, 0);
    ASSERT_EQ(expectedStorage.size(), size_t{kStorageBytes});
    ASSERT_EQ(gotStorage.size(), expectedStorage.size());
    /* The vertex program ran on lavapipe: a check of the case itself. */
    uint32_t counted = 0;
    // The counter is the first word behind the 64 bytes of colours. Each run of the vertex program
    // adds one, so at least one run per vertex is expected. This check is on lavapipe's buffer: if
    // the reference ran nothing, equal buffers would prove nothing.
    std::memcpy(&counted, &expectedStorage[64], 4);
    EXPECT_GE(counted, c.count) << "lavapipe ran no vertex program";
    // Includes the counter itself, so this driver has to run the vertex program as many times as
    // lavapipe does, not just at least once for each vertex.
    size_t words = 0, firstWord = 0;
    for (size_t i = 0; i < gotStorage.size(); i += 4)
        if (std::memcmp(&gotStorage[i], &expectedStorage[i], 4) != 0 && words++ == 0)
            firstWord = i / 4;
    EXPECT_EQ(words, 0u) << "storage words differ; the first is word " << firstWord;
}

INSTANTIATE_TEST_SUITE_P(Cases, UnrasterisedDraws, ::testing::ValuesIn(kUnrasterised),
                         [](const ::testing::TestParamInfo<UnrasterisedCase> &i) {
                             // Becomes the last part of the test's name. GoogleTest accepts only
                             // letters, digits and underscores there and wants each name once,
                             // which is why the names in the tables are written that way.
                             return std::string(i.param.name);
                         });

/* Sampler modes and formats the texture units cannot give alone are
 * emulated in the program by library functions the back end links:
 * mirror-clamp addressing is applied for nearest filtering only, sampler
 * reduction and the R16G16_SNORM conversion not at all, so none is offered
 * (the cases above that use them run once one is, and must then agree with
 * lavapipe). */
TEST_F(ResourceJudge, WhatTheProgramCannotEmulateIsNotOffered) {
    // Asks the physical device again, apart from what SetUp saw, so that the core feature bits,
    // the fixture's own flag and the extension list are all held to the same answer.
    VkPhysicalDeviceVulkan12Features f12{};
    f12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 f{};
    f.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    f.pNext = &f12;
    fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &f);
    EXPECT_EQ(f12.samplerMirrorClampToEdge, VK_FALSE);
    EXPECT_EQ(f12.samplerFilterMinmax, VK_FALSE);
    EXPECT_FALSE(mirrorClamp);
    /* R16G16_SNORM is sampled through a texture-format function. */
    VkFormatProperties snorm{};
    fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
        ours.pd, VK_FORMAT_R16G16_SNORM, &snorm);
    // Both tilings are checked, since sampling could be offered for either.
    EXPECT_EQ(snorm.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0u);
    EXPECT_EQ(snorm.linearTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0u);
    uint32_t count = 0;
    auto enumerate =
        fn<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties");
    // The usual two calls: the first gives the number, the second fills an array of that size. The
    // names are compared because an extension can offer the same ability without the Vulkan 1.2
    // feature bit.
    ASSERT_EQ(enumerate(ours.pd, nullptr, &count, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> extensions(count);
    ASSERT_EQ(enumerate(ours.pd, nullptr, &count, extensions.data()), VK_SUCCESS);
    for (const VkExtensionProperties &e : extensions) {
        EXPECT_STRNE(e.extensionName, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
        EXPECT_STRNE(e.extensionName, VK_EXT_SAMPLER_FILTER_MINMAX_EXTENSION_NAME);
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, ProgramResources, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Programs> &i) {
                             return std::string(i.param.name);
                         });

/* Draws with a depth-stencil target (and some without a colour target):
 * the colour texels and the occlusion count agree with lavapipe's. */
struct DepthCase {
    const char *name;
    // Its name may be empty: depthCases copies the name above into it at the end.
    Case draw;
    Targets targets;
};

/* Three overlapping triangles, the second sloped through the first; the
 * alpha is the depth. */
const std::vector<Vertex> kLayers = {
    {-0.9f, -0.9f, 1, 0, 0, 0.3f},  {0.5f, -0.9f, 1, 0, 0, 0.3f},  {-0.9f, 0.6f, 1, 0, 0, 0.3f},
    {-0.5f, -0.5f, 0, 1, 0, 0.1f},  {0.9f, -0.2f, 0, 1, 0, 0.9f},  {-0.2f, 0.9f, 0, 1, 0, 0.5f},
    {-0.3f, -0.95f, 0, 0, 1, 0.6f}, {0.95f, 0.4f, 0, 0, 1, 0.45f}, {0.2f, 0.95f, 0, 0, 1, 0.6f}};

// The three depth layers as a draw without indices. The instance count can be raised to draw
// everything twice with a shift. The vertex list and count may be replaced by the caller, who must
// then change both.
Case layers(uint32_t instances = 1) {
    return {"",    kLayers, {}, false,     false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
            kFull, kAll,    9,  instances, 0,     kPlain};
}

// A Targets value with the depth test switched on and everything else at its default: one RGBA8
// colour target, no stencil test, no bias, and the occlusion query.
Targets depthTest(VkFormat format, VkCompareOp op, bool write, float clear) {
    Targets t;
    t.depthFormat = format;
    t.tests.depthTestEnable = VK_TRUE;
    t.tests.depthWriteEnable = write ? VK_TRUE : VK_FALSE;
    t.tests.depthCompareOp = op;
    t.clearDepth = clear;
    return t;
}

/* A stencil test on D24S8 (depth test off): the front face passes where
 * the stencil equals the reference and increments it, the back face
 * replaces it under masks. */
Targets stencilTest(uint32_t clearStencil) {
    Targets t;
    t.depthFormat = VK_FORMAT_D24_UNORM_S8_UINT;
    t.tests.stencilTestEnable = VK_TRUE;
    // The fields are: on fail, on pass, on depth fail, compare op, compare mask, write mask,
    // reference. Starting from a stencil of 1, the first triangle over a texel finds it equal,
    // passes and raises it to 2. A second one finds 2, fails and sets it to 0. So overlapping
    // instances use both the pass and the fail operation.
    t.tests.front = {VK_STENCIL_OP_ZERO,
                     VK_STENCIL_OP_INCREMENT_AND_CLAMP,
                     VK_STENCIL_OP_KEEP,
                     VK_COMPARE_OP_EQUAL,
                     0xFF,
                     0xFF,
                     1};
    // The compared value is the reference under mask 0x0F, which is 5. Over a cleared 1 it is
    // greater, passes, and the replace under write mask 0x3C gives 0x24 from the reference plus
    // the kept 0x01, so 0x25. A second triangle compares 5 with 5, fails, and the invert under the
    // same mask leaves 0x19. Ignoring either mask would give another result.
    t.tests.back = {VK_STENCIL_OP_INVERT,
                    VK_STENCIL_OP_REPLACE,
                    VK_STENCIL_OP_KEEP,
                    VK_COMPARE_OP_GREATER,
                    0x0F,
                    0x3C,
                    0x25};
    t.clearStencil = clearStencil;
    return t;
}

// Builds the table in code because most cases vary a shared base: a Targets value is changed step
// by step and copied into the list at each push. The order of the statements therefore matters, as
// a field set for one case stays set for the next one made from the same variable.
std::vector<DepthCase> depthCases() {
    std::vector<DepthCase> v;
    // The first layer lies at 0.3, in front of the cleared 0.5, and is drawn whole. The other two
    // slope through 0.5 and through each other, so their visible edges follow from the
    // interpolated depth of each texel.
    v.push_back(
        {"d32_less", layers(), depthTest(VK_FORMAT_D32_SFLOAT, VK_COMPARE_OP_LESS, true, 0.5f)});
    v.push_back({"d24s8_less_or_equal", layers(),
                 depthTest(VK_FORMAT_D24_UNORM_S8_UINT, VK_COMPARE_OP_LESS_OR_EQUAL, true, 0.5f)});
    v.push_back({"d16_greater", layers(),
                 depthTest(VK_FORMAT_D16_UNORM, VK_COMPARE_OP_GREATER, true, 0.2f)});
    // Without writes every layer is tested against the cleared 0.5 alone, so a later triangle
    // covers an earlier one wherever it passes, even if it lies behind it.
    v.push_back({"d32_less_without_writes", layers(),
                 depthTest(VK_FORMAT_D32_SFLOAT, VK_COMPARE_OP_LESS, false, 0.5f)});
    /* The first triangle lies on the cleared depth: the cleared and the
     * drawn depth must round alike. */
    v.push_back(
        {"d24s8_greater_or_equal", layers(),
         depthTest(VK_FORMAT_D24_UNORM_S8_UINT, VK_COMPARE_OP_GREATER_OR_EQUAL, true, 0.3f)});
    /* The triangle lies on the cleared depth: it passes LESS only when the
     * constant bias moves it nearer. */
    Targets bias = depthTest(VK_FORMAT_D24_UNORM_S8_UINT, VK_COMPARE_OP_LESS, true, 1.0f);
    // The triangle's alpha is 1, so it lies exactly on the cleared depth of 1. A thousand steps of
    // a 24-bit depth are about 0.00006, enough to move it in front and much less than any other
    // depth difference in the cases.
    bias.biasConstant = -1000.0f;
    v.push_back({"d24s8_depth_bias", kCases[0], bias});
    /* A narrower depth range moves the layers behind the clear value. */
    Case range = layers();
    // A depth d becomes 0.4 + 0.4 d. The first layer's 0.3 becomes 0.52 and still passes against
    // 0.6, while the second layer's far corner goes from 0.9 to 0.76 and fails.
    range.viewport.minDepth = 0.4f;
    range.viewport.maxDepth = 0.8f;
    v.push_back({"d32_depth_range", range,
                 depthTest(VK_FORMAT_D32_SFLOAT, VK_COMPARE_OP_LESS, true, 0.6f)});
    /* Two windings, twice (the instances overlap): each face's stencil
     * state, under both front faces. */
    Case windings = layers(2);
    // Replaces the three layers with the two triangles of opposite winding. Both instances are
    // drawn by one command, so the second meets the stencil values the first has left.
    windings.vertices = kTwoWindings;
    windings.count = 6;
    v.push_back({"stencil_faces", windings, stencilTest(1)});
    // Only the meaning of front changes, so each triangle now gets the stencil state the other had
    // before.
    windings.raster.front = VK_FRONT_FACE_CLOCKWISE;
    v.push_back({"stencil_faces_clockwise_front", windings, stencilTest(1)});
    /* Depth only, and no target at all: the samples are still counted. */
    Targets depthOnly = depthTest(VK_FORMAT_D32_SFLOAT, VK_COMPARE_OP_LESS, true, 0.5f);
    // With no colour attachment the test picks a fragment program without outputs, and the texel
    // result is empty. Only the occlusion count is left to judge the depth test.
    depthOnly.colour = false;
    v.push_back({"depth_only", layers(), depthOnly});
    Targets nothing;
    nothing.colour = false;
    v.push_back({"no_targets", layers(), nothing});
    /* Three colour targets of different formats, each with its own write
     * mask and blend, over a depth test. */
    VkPipelineColorBlendAttachmentState plain{};
    plain.colorWriteMask = 0xF;
    // Alpha blending for colour and alpha alike. The blend operations stay zero, which is
    // VK_BLEND_OP_ADD.
    VkPipelineColorBlendAttachmentState alpha = plain;
    alpha.blendEnable = VK_TRUE;
    alpha.srcColorBlendFactor = alpha.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    alpha.dstColorBlendFactor = alpha.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    VkPipelineColorBlendAttachmentState greenBlue = plain;
    greenBlue.colorWriteMask = VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
    // Two further targets beside the first, so the fragment program with three outputs is used.
    // The variable is reused for the next two cases with other formats and blend states, while the
    // depth test stays the same.
    Targets three = depthTest(VK_FORMAT_D32_SFLOAT, VK_COMPARE_OP_LESS, true, 0.5f);
    three.more = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM};
    three.moreBlend = {greenBlue, alpha};
    v.push_back({"three_rgba8_targets", layers(), three});
    // Mixes one, four and sixteen-bit-float components. The single-component target checks that
    // the missing components do not disturb its neighbours.
    three.more = {VK_FORMAT_R8_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    three.moreBlend = {plain, alpha};
    v.push_back({"r8_rgba16f_targets", layers(), three});
    three.more = {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R16_SFLOAT};
    three.moreBlend = {greenBlue, plain};
    v.push_back({"rg8_r16f_targets", layers(), three});
    /* An sRGB target stores the shaded colours encoded (stored linear, its
     * mid tones came out darker than the judge's). */
    Targets srgb = depthTest(VK_FORMAT_D32_SFLOAT, VK_COMPARE_OP_LESS, true, 0.5f);
    srgb.first = VK_FORMAT_R8G8B8A8_SRGB;
    srgb.fragment = kMidTones;
    v.push_back({"srgb_target", layers(), srgb});
    /* Four colour targets, each its own blend state with constant
     * factors: the constants reach past the normalised targets' range (each
     * target clamps them to its own), and the first target may not blend. */
    VkPipelineColorBlendAttachmentState constantColour = plain;
    constantColour.blendEnable = VK_TRUE;
    // Source times constant plus target times one minus constant, with the alpha pair taken from
    // the constant's alpha. The state is the base from which `inverse` is made below.
    constantColour.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_COLOR;
    constantColour.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    constantColour.srcAlphaBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
    constantColour.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    VkPipelineColorBlendAttachmentState constantAlpha = plain;
    // Uses the constant's alpha for the colour components, which sets it apart from the
    // per-component constants. The subtraction applies to the colour only; the alpha operation
    // stays an addition.
    constantAlpha.blendEnable = VK_TRUE;
    constantAlpha.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
    constantAlpha.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
    constantAlpha.srcAlphaBlendFactor = VK_BLEND_FACTOR_CONSTANT_COLOR;
    constantAlpha.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    constantAlpha.colorBlendOp = VK_BLEND_OP_SUBTRACT;
    VkPipelineColorBlendAttachmentState inverse = constantColour;
    // Swaps the two colour factors and subtracts the source from the target. The alpha factors
    // remain those of the state it was copied from.
    inverse.srcColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    inverse.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_COLOR;
    inverse.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
    Targets constants;
    // The first target gets the clear value of the others, so that all of them start from
    // components that half floats hold exactly.
    constants.firstClear = constants.moreClear;
    constants.blendConstants[0] = 0.25f;
    // The green constant lies above 1. A normalised target has to clamp it, so its counterpart one
    // minus green is 0, while a float target uses 1.5 and -0.5. One set of constants for the whole
    // pipeline thus has to give different results for each target.
    constants.blendConstants[1] = 1.5f;
    constants.blendConstants[2] = 0.625f;
    constants.blendConstants[3] = 0.75f;
    // Makes the pipeline take firstBlend; without it the case's unblended state would be used and
    // the assignments to firstBlend would have no effect.
    constants.firstBlendGiven = true;
    constants.first = VK_FORMAT_R8G8B8A8_SRGB;
    constants.firstBlend = constantColour;
    constants.more = {VK_FORMAT_A1R5G5B5_UNORM_PACK16, VK_FORMAT_R5G6B5_UNORM_PACK16,
                      VK_FORMAT_A2B10G10R10_UNORM_PACK32};
    constants.moreBlend = {constantAlpha, inverse, constantColour};
    v.push_back({"blend_constants_packed_targets", layers(), constants});
    /* A2R10G10B10 alone: the older pixel engines keep one component order
     * for all targets, and refuse it beside the others. */
    Targets a2r10g10b10 = constants;
    a2r10g10b10.first = VK_FORMAT_A2R10G10B10_UNORM_PACK32;
    a2r10g10b10.firstBlend = constantAlpha;
    // Formats and blend states are emptied together, so that their numbers still match. With no
    // further target, the single-output fragment program is chosen.
    a2r10g10b10.more.clear();
    a2r10g10b10.moreBlend.clear();
    v.push_back({"blend_constants_a2r10g10b10_target", layers(), a2r10g10b10});
    // The first target no longer blends while the other three do. A driver that switches blending
    // by the first target alone would draw this case wrongly.
    constants.first = VK_FORMAT_R8G8B8A8_UNORM;
    constants.firstBlend = plain;
    constants.more = {VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT,
                      VK_FORMAT_R32G32_SFLOAT};
    constants.moreBlend = {constantColour, constantAlpha, inverse};
    v.push_back({"blend_constants_float_targets", layers(), constants});
    constants.firstBlend = inverse;
    constants.more = {VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT};
    constants.moreBlend = {constantAlpha, constantColour, plain};
    v.push_back({"blend_constants_r16_targets", layers(), constants});
    // Gives each draw the name of its case, since layers() leaves it empty and the copied triangle
    // still carries its own.
    for (DepthCase &c : v)
        c.draw.name = c.name;
    return v;
}

class DepthJudge : public DrawOnBoth {
  protected:
    /* The devices again, with independent blending (each colour target
     * its own blend state) where the driver offers it. */
    void SetUp() override {
        // Opens the default devices first; the features are then read from the physical device and
        // the logical devices opened again with them.
        ASSERT_NO_FATAL_FAILURE(DrawOnBoth::SetUp());
        VkPhysicalDeviceFeatures offered{};
        fn<PFN_vkGetPhysicalDeviceFeatures>("vkGetPhysicalDeviceFeatures")(ours.pd, &offered);
        independentBlend = offered.independentBlend != VK_FALSE;
        /* The generations before the Vulkan class (rows 6 and 4) give every
         * colour target the blend state of the first. */
        const int row = chipRow();
        // Checks what is offered against what the chip row is known for. The flag itself still
        // follows the driver's answer, so the tests use only what was really enabled.
        EXPECT_EQ(independentBlend, row != 6 && row != 4) << "independent blending offered";
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        // Names just this one feature. It has to be requested, because giving the targets
        // different blend states without it is not valid Vulkan.
        features.features.independentBlend = independentBlend ? VK_TRUE : VK_FALSE;
        ASSERT_NO_FATAL_FAILURE(reopen(&features));
    }
    bool independentBlend = false;

  public:
    // Built on the first call and kept, so the number of cases, their names and the test bodies
    // all come from the same vector and an index means the same case everywhere. It is public
    // because the instantiation below the class uses it.
    static const std::vector<DepthCase> &cases() {
        static const std::vector<DepthCase> v = depthCases();
        return v;
    }
};

// The parameter is an index into cases() and not the case itself, which keeps the large case out
// of the parameter list and its printed form.
class DepthCases : public DepthJudge, public ::testing::WithParamInterface<size_t> {};

/* Whether the chip row has a pixel engine that tests float depth (the
 * descriptor generation and the flagship; rows 7, 6 and 4 test packed 24-bit
 * depth only). */
bool floatDepthRow() {
    // Every row other than 7, 6 and 4 counts as one with float depth, including row 0, which
    // chipRow gives when the variable is not set.
    const int row = chipRow();
    return row != 7 && row != 6 && row != 4;
}

TEST_P(DepthCases, AgreesWithLavapipe) {
    const DepthCase &c = cases()[GetParam()];
    // A copy that the following steps adapt to what the driver offers: depth format, blend states,
    // colour formats and fragment program. Both devices then draw the adapted version, so the
    // comparison stays fair.
    Targets targets = c.targets;
    if (targets.depthFormat == VK_FORMAT_D32_SFLOAT) {
        /* A row without float depth must not offer D32_SFLOAT attachments
         * (its pixel engine would read the float texels as 24-bit depth);
         * the case runs there on the 32-bit packed format it offers. */
        VkFormatProperties props{};
        // Asked by physical device, so it can be done before any image is made. The check that
        // follows fails when the offer does not fit the chip row, and the replacement format keeps
        // the rest of the case running.
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            ours.pd, VK_FORMAT_D32_SFLOAT, &props);
        const bool offered =
            (props.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
        EXPECT_EQ(offered, floatDepthRow()) << "D32_SFLOAT depth attachments offered";
        if (!offered)
            targets.depthFormat = VK_FORMAT_X8_D24_UNORM_PACK32;
    }
    if (!independentBlend) {
        /* Without independent blending the further targets take the first
         * target's blend state (the case's formats still differ). */
        VkPipelineColorBlendAttachmentState first{};
        // Rebuilds the blend state makePipeline will derive from the case, since Vulkan requires
        // all targets to have equal states when independent blending is not enabled. If the
        // targets bring their own first state, that one is used instead.
        first.colorWriteMask = targets.colour ? c.draw.raster.writeMask : 0u;
        first.blendEnable = c.draw.raster.blend ? VK_TRUE : VK_FALSE;
        first.srcColorBlendFactor = first.srcAlphaBlendFactor = c.draw.raster.srcColor;
        first.dstColorBlendFactor = first.dstAlphaBlendFactor = c.draw.raster.dstColor;
        first.colorBlendOp = first.alphaBlendOp = c.draw.raster.op;
        if (targets.firstBlendGiven)
            first = targets.firstBlend;
        // Changes the values but not their number, so there is still one state for each further
        // target.
        for (VkPipelineColorBlendAttachmentState &b : targets.moreBlend)
            b = first;
    }
    /* A colour target of a format either driver does not blend into is
     * drawn as R8G8B8A8_UNORM (the case's other targets still judge). */
    const auto blends = [&](VkFormat f) {
        // Both devices must be able to blend into the format, because the case has to run on each
        // of them. One refusal is enough to replace it.
        for (const icdtest::Gpu *g : {&ours, &lavapipe}) {
            VkFormatProperties p{};
            fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
                g->pd, f, &p);
            if ((p.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) == 0)
                return false;
        }
        return true;
    };
    // Only further targets are replaced. The loop works on the copy, before anything is drawn, so
    // the comparison at the end sees the formats that were really used.
    for (VkFormat &f : targets.more)
        if (!blends(f)) {
            std::printf("%s: %d is not offered for blending, drawn as R8G8B8A8_UNORM\n", c.name,
                        static_cast<int>(f));
            f = VK_FORMAT_R8G8B8A8_UNORM;
        }
    // Picks a program with one output for each colour target. The cases have none, two or three
    // further targets, which leads to the programs with one, three and four outputs. A case with
    // exactly one further target would need a program of its own.
    if (targets.fragment == nullptr)
        targets.fragment = !targets.colour            ? kNoOutput
                           : targets.more.empty()     ? kFragment
                           : targets.more.size() == 3 ? kFourOutputs
                                                      : kThreeOutputs;
    const std::vector<uint8_t> expected = draw(lavapipe, c.draw, nullptr, nullptr, targets);
    const uint64_t judged = samples;
    const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
    const size_t drawsBefore = kal_shader_core_testctl_draws();
    const std::vector<uint8_t> got = draw(ours, c.draw, nullptr, nullptr, targets);
    EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
        << "refused: " << kal_shader_core_testctl_last_refusal();
    EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + 1) << "the simulated GPU ran the draw";
    // First rules out the marker for a missing count, then a count of zero. Without both checks,
    // two draws that produced nothing would agree and pass.
    EXPECT_NE(judged, ~uint64_t{0});
    EXPECT_GT(judged, 0u) << "the case draws nothing";
    EXPECT_EQ(samples, judged) << "the occlusion query's count differs from lavapipe's";
    ASSERT_EQ(got.size(), expected.size());
    // The original case decides, as the adaptations never add or remove the first colour target.
    // Texels must be there exactly when the case has one.
    ASSERT_EQ(expected.empty(), !c.targets.colour);
    /* Target by target: the first differing texel of each. */
    std::vector<VkFormat> formats{targets.first};
    // The same order in which draw() appends the targets' bytes, so a running offset finds each
    // target.
    formats.insert(formats.end(), targets.more.begin(), targets.more.end());
    size_t base = 0;
    // The list always holds the first format, even for a draw without colour targets. The second
    // condition ends the loop at once then, as there are no bytes.
    for (size_t k = 0; k < formats.size() && base < got.size(); ++k) {
        const size_t bpp = texelBytes(formats[k]);
        size_t differ = 0, first = 0;
        // Compares whole texels in the size of their format, so the reported x and y are right for
        // every target, unlike a comparison in groups of four bytes.
        for (size_t i = 0; i < size_t{kSize} * kSize; ++i)
            if (std::memcmp(&got[base + i * bpp], &expected[base + i * bpp], bpp) != 0 &&
                differ++ == 0)
                first = i;
        std::string bytes;
        // Lists the drawn and the expected value of every byte of the first differing texel. It
        // stays empty when nothing differs, and the message is only printed on failure.
        for (size_t j = 0; j < bpp && differ != 0; ++j)
            bytes += std::to_string(got[base + first * bpp + j]) + "/" +
                     std::to_string(expected[base + first * bpp + j]) + " ";
        EXPECT_EQ(differ, 0u) << "texels of target " << k << " differ; the first at x "
                              << first % kSize << " y " << first / kSize
                              << " (bytes drawn/judged: " << bytes << ")";
        base += size_t{kSize} * kSize * bpp;
    }
}

INSTANTIATE_TEST_SUITE_P(Depth, DepthCases, ::testing::Range(size_t{0}, DepthJudge::cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) {
                             return std::string(DepthJudge::cases()[i.param].name);
                         });
/* Three triangles apart (top left, top right, bottom), each vertex its own
 * colour, and indices that name them in another order. */
const std::vector<Vertex> kThree = {
    {-0.9f, -0.9f, 1, 0, 0, 1}, {-0.1f, -0.9f, 0, 1, 0, 1},      {-0.5f, -0.1f, 0, 0, 1, 1},
    {0.1f, -0.9f, 1, 1, 0, 1},  {0.9f, -0.9f, 0, 1, 1, 1},       {0.5f, -0.1f, 1, 0, 1, 1},
    {-0.6f, 0.1f, 1, 1, 1, 1},  {0.6f, 0.1f, 0.5f, 0.25f, 1, 1}, {0.0f, 0.9f, 0.25f, 1, 0.5f, 1}};
// Positions 0 to 2 name the bottom triangle, 3 to 5 the top left, 6 to 8 the top right and 9 to 11
// the top left again in reverse. With a vertex offset of 3 the last group names vertices 5, 4 and
// 3, the top right one, so a forgotten offset shows as a triangle in another place.
const std::vector<uint32_t> kThreeIndices = {6, 7, 8, 0, 1, 2, 3, 4, 5, 2, 1, 0};

/* Indirect draws: records (draw or indexed draw words, padded to the
 * stride) at an offset into their buffer; counted draws take
 * min(count, max) of them. */
struct IndirectCase {
    const char *name;
    // `indexed` selects the record layout: four words for a plain draw, five for an indexed one.
    // `counted` selects the commands that read their number of draws from a buffer.
    bool indexed, counted;
    std::vector<std::vector<uint32_t>> records;
    // Both in bytes. They must be multiples of four, as Vulkan demands and as the code that builds
    // the buffer in words assumes, and the stride may not be smaller than a record.
    uint32_t offset, stride;
    uint32_t drawCount; /* the maximum of counted draws */
    uint32_t count;     /* in the count buffer */
    /* Draws the simulated GPU runs: a counted draw runs its maximum, those
     * past the count it finds empty. */
    uint32_t draws;
    // Only whether it is zero is tested. It guards against a case whose records draw nothing by
    // mistake.
    uint32_t drawn; /* of them, those that draw something */
};

// A plain record holds vertex count, instance count, first vertex and first instance; an indexed
// one holds index count, instance count, first index, vertex offset and first instance. Cases with
// more records than are drawn show that the surplus is left alone, and those with a non-zero
// offset that the start of the buffer is skipped.
const IndirectCase kIndirectCases[] = {
    /* Vertices 3-5, two instances. */
    {"one_record", false, false, {{3, 2, 3, 0}}, 8, 16, 1, 0, 1, 1},
    /* The first index matters: indices 3-5 name the top right triangle,
     * indices from 0 the bottom one. */
    {"indexed_first_index", true, false, {{3, 1, 6, 0, 0}}, 4, 20, 1, 0, 1, 1},
    {"indexed_vertex_offset", true, false, {{3, 1, 9, 3, 0}}, 0, 20, 1, 0, 1, 1},
    /* Two of three records, 24 bytes apart. */
    {"count_below_max",
     false,
     true,
     {{3, 1, 0, 0, 0xAAAA, 0xBBBB}, {3, 1, 3, 0, 0xCCCC, 0xDDDD}, {3, 1, 6, 0, 0, 0}},
     12,
     24,
     3,
     2,
     3,
     2},
    {"count_capped_by_max",
     false,
     true,
     {{3, 1, 6, 0}, {3, 2, 0, 0}, {3, 1, 3, 0}},
     0,
     16,
     2,
     7,
     2,
     2},
    {"indexed_count",
     true,
     true,
     {{3, 1, 0, 0, 0}, {3, 2, 6, 0, 0}, {3, 1, 9, 3, 0}},
     4,
     20,
     3,
     3,
     3,
     3},
    {"count_zero", false, true, {{3, 1, 0, 0}, {3, 1, 3, 0}}, 0, 16, 2, 0, 2, 0},
};

/* Indirect and counted draws (the count draws' extension on both devices)
 * against lavapipe, one device pair for the whole table. */
class IndirectDraws : public DrawJudge {
  protected:
    void SetUp() override {
        // The early return is needed because a fatal failure in the base class ends only that
        // function; opening the devices again after it would work with handles that may not exist.
        DrawJudge::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(reopen(nullptr, {"VK_KHR_draw_indirect_count"}));
    }

    // Returns a function that draw() calls while recording. It keeps a reference to the case, so
    // the case must outlive the draw, which holds for the table it comes from.
    Issue issueOf(const IndirectCase &c) {
        return [this, &c](const icdtest::Gpu &g, VkCommandBuffer cb,
                          std::vector<icdtest::LoaderJudge::HostBuffer> *made) {
            // Words before the offset hold a filler value. A driver that ignored the offset would
            // read it as enormous counts and not as a plausible draw.
            std::vector<uint32_t> words(c.offset / 4, 0xEEEEEEEEu);
            for (const std::vector<uint32_t> &r : c.records) {
                words.insert(words.end(), r.begin(), r.end());
                // Pads each record to the stride with the same filler. A record longer than the
                // stride would make the unsigned difference wrap to a huge size, so the table must
                // not contain one.
                words.resize(words.size() + (c.stride / 4 - r.size()), 0xEEEEEEEEu);
            }
            made->push_back(filledBuffer(g, words.data(), words.size() * 4,
                                         VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
            // The handle is copied out before a second buffer is added: growing the vector may
            // move its elements, and a reference into it would no longer be valid.
            const VkBuffer records = made->back().buffer;
            if (!c.counted) {
                if (c.indexed)
                    fn<PFN_vkCmdDrawIndexedIndirect>("vkCmdDrawIndexedIndirect")(
                        cb, records, c.offset, c.drawCount, c.stride);
                else
                    fn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, records, c.offset,
                                                                   c.drawCount, c.stride);
                return;
            }
            // The count stands in the second word, behind a decoy of 0xFFFF. The commands pass the
            // byte offset 4; if it were ignored, the decoy would raise the count to the maximum.
            const uint32_t count[2] = {0xFFFFu, c.count};
            made->push_back(
                filledBuffer(g, count, sizeof count, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
            const VkBuffer counts = made->back().buffer;
            if (c.indexed)
                fn<PFN_vkCmdDrawIndexedIndirectCountKHR>("vkCmdDrawIndexedIndirectCountKHR")(
                    cb, records, c.offset, counts, 4, c.drawCount, c.stride);
            else
                fn<PFN_vkCmdDrawIndirectCountKHR>("vkCmdDrawIndirectCountKHR")(
                    cb, records, c.offset, counts, 4, c.drawCount, c.stride);
        };
    }
};

TEST_F(IndirectDraws, AgreeWithLavapipe) {
    for (const IndirectCase &ic : kIndirectCases) {
        SCOPED_TRACE(ic.name);
        // The case supplies vertices, indices and state. Its count of 0 is not used, as the
        // indirect command is recorded in place of the case's own draw.
        Case c{ic.name, kThree, ic.indexed ? kThreeIndices : std::vector<uint32_t>{},
               true,    false,  VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
               kFull,   kAll,   0,
               1,       0,      kPlain};
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const std::vector<uint8_t> expected =
            draw(lavapipe, c, nullptr, nullptr, Targets{}, issueOf(ic));
        const size_t drawsBefore = kal_shader_core_testctl_draws();
        const std::vector<uint8_t> got = draw(ours, c, nullptr, nullptr, Targets{}, issueOf(ic));
        // Counts the draws the simulated GPU ran, including the empty ones past the count, so it
        // can be higher than the number that changes the picture.
        EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + ic.draws);
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        ASSERT_EQ(got.size(), expected.size());
        expectSameTexels(got, expected);
        /* Each case draws something but the empty count. */
        size_t drawn = 0;
        // Looks for any texel that differs from the clear colour in lavapipe's image. This judges
        // the case and not the driver: equal but empty pictures must not pass for a case that
        // should draw.
        for (size_t i = 0; i < expected.size(); i += 4)
            drawn += expected[i] != 0x33 || expected[i + 1] != 0x66 || expected[i + 2] != 0x99;
        EXPECT_EQ(drawn != 0, ic.drawn != 0);
    }
}

/* Counted draws whose count is written after the draw is recorded: by a
 * fill, an update or a dispatch earlier in the same command buffer, or by
 * the host between the recording and the submission; and a count buffer
 * the host cannot see. The GPU must take the count it finds when it
 * reaches the draw. Three records (the three triangles), at most max of
 * them drawn. */
enum class Writer { Fill, Update, Dispatch, Host, DeviceLocal };

struct LateCountCase {
    const char *name;
    Writer writer;
    // Chosen so that it leads to a different number of draws than the word written later. A driver
    // that reads the count while recording would therefore draw the wrong number of triangles.
    uint32_t atRecording; /* the count word when the draw is recorded */
    uint32_t written;     /* the count word the writer leaves */
    // Upper limit on the draws. Only "count_above_max" writes more than it allows: 7 is written
    // and 2 triangles are drawn, while the 1 seen at recording would give a single one.
    uint32_t maxDrawCount;
};

// Each entry changes the count in some way after the buffer was created. The device-local entry
// cannot have its starting word stored by the host, so its value here has an effect only where the
// chosen memory is visible to the host, as on lavapipe.
const LateCountCase kLateCountCases[] = {
    {"fill_lowers_the_count", Writer::Fill, 3, 1, 3},
    {"update_raises_the_count", Writer::Update, 0, 2, 3},
    {"dispatch_writes_the_count", Writer::Dispatch, 0, 2, 3},
    {"host_writes_after_recording", Writer::Host, 0, 3, 3},
    {"count_above_max", Writer::Fill, 1, 7, 2},
    {"count_written_zero", Writer::Update, 3, 0, 3},
    {"device_local_count", Writer::DeviceLocal, 0, 2, 3},
};

/* The compute program that writes the count word (word 1 of the buffer). */
const char kCountWriter[] = R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0) buffer Counts { uint word[]; } counts;
layout(push_constant) uniform Value { uint count; } value;
void main() { counts.word[1] = value.count; }
)";

class LateCounts : public IndirectDraws {
  protected:
    /* The count buffer of the draw in flight and what was made for it. */
    struct Made {
        // Filled by the hook that runs before the render pass, read by the draw command and by the
        // host write, and released after the draw. One value exists at a time, so releaseMade must
        // run before the next draw or the handles are lost.
        VkBuffer counts = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        // Null when the host cannot see the memory. The code that writes from the host checks for
        // that.
        uint8_t *mapped = nullptr;
        VkShaderModule module = VK_NULL_HANDLE;
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        bool hostVisible = true;
    } made;

    // A copy that survives releaseMade, which resets the structure above. The test reads it after
    // the draw to see what kind of memory was really used.
    bool hostVisible = true; /* the last draw's count buffer's memory */
    static constexpr VkDeviceSize kCountBytes = 16;

    /* Two words (the count in word 1) in memory of its own: host-visible,
     * or for device_local the first type the host cannot see (lavapipe has
     * none: any of its types then). */
    void countBuffer(const icdtest::Gpu &g, bool deviceLocal, uint32_t atRecording) {
        // Creates the buffer, picks its memory and stores the starting words. The fatal assertions
        // leave only this function, so the caller has to look for a failure before it records
        // commands with the buffer.
        VkBufferCreateInfo bci{};
        bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bci.size = kCountBytes;
        // All uses any writer needs: indirect for the draw, storage for the dispatch and transfer
        // destination for fill and update. Having one set for every case keeps the choice of
        // memory types the same.
        bci.usage = VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                    VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        ASSERT_EQ(fn<PFN_vkCreateBuffer>("vkCreateBuffer")(g.device, &bci, nullptr, &made.counts),
                  VK_SUCCESS);
        VkMemoryRequirements req{};
        fn<PFN_vkGetBufferMemoryRequirements>("vkGetBufferMemoryRequirements")(g.device,
                                                                               made.counts, &req);
        // Starts with a host-visible type, which remains the choice when the loop finds nothing
        // else. The loop only runs for the device-local case.
        uint32_t type = coherentType(g, req.memoryTypeBits);
        for (uint32_t t = 0; deviceLocal && t < g.memory.memoryTypeCount; ++t) {
            const VkMemoryPropertyFlags f = g.memory.memoryTypes[t].propertyFlags;
            // A type qualifies when its bit is set in the buffer's requirements and the host
            // cannot map it. The first match is taken.
            if ((req.memoryTypeBits & (1u << t)) != 0 &&
                (f & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
                type = t;
                break;
            }
        }
        // Derived from the type that was chosen and not from what was asked for, since lavapipe
        // has no hidden memory and falls back to a visible type.
        made.hostVisible =
            (g.memory.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
        VkMemoryAllocateInfo mai{};
        mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        mai.allocationSize = req.size;
        mai.memoryTypeIndex = type;
        ASSERT_EQ(
            fn<PFN_vkAllocateMemory>("vkAllocateMemory")(g.device, &mai, nullptr, &made.memory),
            VK_SUCCESS);
        ASSERT_EQ(
            fn<PFN_vkBindBufferMemory>("vkBindBufferMemory")(g.device, made.counts, made.memory, 0),
            VK_SUCCESS);
        // Without a mapping the starting words cannot be stored, and the memory's contents are
        // undefined until the recorded fill has run.
        if (!made.hostVisible)
            return;
        void *at = nullptr;
        ASSERT_EQ(
            fn<PFN_vkMapMemory>("vkMapMemory")(g.device, made.memory, 0, VK_WHOLE_SIZE, 0, &at),
            VK_SUCCESS);
        made.mapped = static_cast<uint8_t *>(at);
        // The first word is a decoy, as in the indirect cases, and the second is the count as it
        // stands when the draw is recorded.
        const uint32_t words[2] = {0xFFFFu, atRecording};
        std::memcpy(made.mapped, words, sizeof words);
    }

    /* The dispatch of the count-writing program. */
    void dispatchWrite(const icdtest::Gpu &g, VkCommandBuffer cb, uint32_t value) {
        // Builds a compute pipeline for this one command and binds it in the same command buffer
        // as the draw. Its objects go into `made`, because they are needed until the GPU has
        // finished. The graphics bindings are not disturbed, since each bind point keeps its own
        // pipeline and sets.
        const std::vector<VkDescriptorSetLayoutBinding> bindings = {
            {0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
        const VkDescriptorSet set = descriptorSet(g, bindings, &made.setLayout, &made.pool);
        const VkDescriptorBufferInfo info{made.counts, 0, kCountBytes};
        drawkit::writeDescriptor(kit(g), set, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &info);
        const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 4};
        made.layout = pipelineLayout(g, {made.setLayout}, {range});
        made.module = module(g, kCountWriter, "comp");
        ASSERT_EQ(drawkit::createComputePipeline(kit(g), made.module, made.layout, &made.pipeline),
                  VK_SUCCESS);
        fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                       made.pipeline);
        fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
            cb, VK_PIPELINE_BIND_POINT_COMPUTE, made.layout, 0, 1, &set, 0, nullptr);
        // The value travels as a push constant and is thus recorded into the command buffer,
        // unlike the word in the count buffer, which the GPU writes only when it runs.
        fn<PFN_vkCmdPushConstants>("vkCmdPushConstants")(cb, made.layout,
                                                         VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &value);
        fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
    }

    /* Records the case's writer and the barrier to the draw's indirect
     * reads. */
    void writeCount(const icdtest::Gpu &g, VkCommandBuffer cb, const LateCountCase &c) {
        // The defaults describe a transfer, which fits fill and update. The dispatch replaces both
        // values with those of a shader write.
        VkPipelineStageFlags from = VK_PIPELINE_STAGE_TRANSFER_BIT;
        VkAccessFlags wrote = VK_ACCESS_TRANSFER_WRITE_BIT;
        switch (c.writer) {
        case Writer::Fill:
        // The device-local case is written by a fill as well. What sets it apart is the memory,
        // which countBuffer chose.
        case Writer::DeviceLocal:
            fn<PFN_vkCmdFillBuffer>("vkCmdFillBuffer")(cb, made.counts, 4, 4, c.written);
            break;
        case Writer::Update:
            fn<PFN_vkCmdUpdateBuffer>("vkCmdUpdateBuffer")(cb, made.counts, 4, 4, &c.written);
            break;
        case Writer::Dispatch:
            dispatchWrite(g, cb, c.written);
            from = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
            wrote = VK_ACCESS_SHADER_WRITE_BIT;
            break;
        case Writer::Host:
            // Nothing to record here: the host writes after the recording. It needs no barrier, as
            // a submission makes earlier host writes to coherent memory visible to the device.
            return;
        }
        // Without this barrier the draw could fetch the count before the write has landed. The
        // destination is the stage that reads indirect parameters, which comes before the vertex
        // stages, so a barrier to vertex input would be too late.
        VkBufferMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        b.srcAccessMask = wrote;
        b.dstAccessMask = VK_ACCESS_INDIRECT_COMMAND_READ_BIT;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.buffer = made.counts;
        b.size = VK_WHOLE_SIZE;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(
            cb, from, VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT, 0, 0, nullptr, 1, &b, 0, nullptr);
    }

    // Null handles are ignored, so the compute objects need no check when another writer was used.
    // Freeing the memory also ends its mapping. The final assignment keeps a later draw from
    // destroying anything twice.
    void releaseMade(const icdtest::Gpu &g) {
        VkDevice d = g.device;
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(d, made.pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(d, made.layout, nullptr);
        fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(d, made.module, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(d, made.pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(d, made.setLayout,
                                                                             nullptr);
        fn<PFN_vkDestroyBuffer>("vkDestroyBuffer")(d, made.counts, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(d, made.memory, nullptr);
        made = Made{};
    }

    std::vector<uint8_t> drawOn(const icdtest::Gpu &g, const LateCountCase &c) {
        // The case has no indices and a count of 0, because the draw command comes from the
        // function below.
        Case k{c.name, kThree, {}, true, false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
               kFull,  kAll,   0,  1,    0,     kPlain};
        // The hooks and the issue function run inside draw() in a fixed order: this one creates
        // the count buffer and records the writer, the issue function records the draw that reads
        // it, and afterRecording lets the host write before the submission. Creating the buffer
        // any later would leave the draw without a handle.
        beforePass = [this, &c](const icdtest::Gpu &gpu, VkCommandBuffer cb) {
            countBuffer(gpu, c.writer == Writer::DeviceLocal, c.atRecording);
            if (!HasFatalFailure())
                writeCount(gpu, cb, c);
        };
        // Writes through the mapping that countBuffer made, at byte 4, where the draw reads its
        // count. The other writers leave this function with nothing to do.
        afterRecording = [this, &c](const icdtest::Gpu &) {
            if (c.writer == Writer::Host && made.mapped != nullptr)
                std::memcpy(made.mapped + 4, &c.written, 4);
        };
        const Issue issue = [this, &c](const icdtest::Gpu &gpu, VkCommandBuffer cb,
                                       std::vector<icdtest::LoaderJudge::HostBuffer> *out) {
            // Three packed records of four words, one for each triangle of kThree: first vertices
            // 0, 3 and 6. The number of triangles visible is therefore the number of draws taken.
            const uint32_t records[12] = {3, 1, 0, 0, 3, 1, 3, 0, 3, 1, 6, 0};
            out->push_back(
                filledBuffer(gpu, records, sizeof records, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
            fn<PFN_vkCmdDrawIndirectCountKHR>("vkCmdDrawIndirectCountKHR")(
                cb, out->back().buffer, 0, made.counts, 4, c.maxDrawCount, 16);
        };
        std::vector<uint8_t> pixels = draw(g, k, nullptr, nullptr, Targets{}, issue);
        // Both hooks hold a reference to the case and use the count buffer. They are cleared so
        // that a later draw of the fixture cannot run them.
        beforePass = nullptr;
        afterRecording = nullptr;
        // Must be read before the next line resets the structure. Releasing is possible at this
        // point because draw() has waited for the submission.
        hostVisible = made.hostVisible;
        releaseMade(g);
        return pixels;
    }
};

TEST_F(LateCounts, TheGpuTakesTheCountItFinds) {
    for (const LateCountCase &c : kLateCountCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> expected = drawOn(lavapipe, c);
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const std::vector<uint8_t> got = drawOn(ours, c);
        // Checked after this driver's draw, so the flag belongs to it and not to lavapipe, which
        // drew before. It makes sure that the case really used memory the host cannot see.
        if (c.writer == Writer::DeviceLocal) {
            EXPECT_FALSE(hostVisible) << "this driver offers memory the host cannot see";
        }
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        ASSERT_EQ(got.size(), expected.size());
        expectSameTexels(got, expected);
        /* The reference itself shows the count that was written: a triangle
         * per draw, none for a count of 0. */
        size_t drawn = 0;
        for (size_t i = 0; i < expected.size(); i += 4)
            drawn += expected[i] != 0x33 || expected[i + 1] != 0x66 || expected[i + 2] != 0x99;
        // The table's maximum is never 0, so something must be drawn exactly when a count other
        // than 0 was written. Most of the entries would fail this check on the reference if it
        // used the count from the recording.
        EXPECT_EQ(drawn != 0, c.written != 0);
    }
}

/* Vertex colours fetched in each format the driver offers for vertex
 * buffers, from a second binding, by a float, unsigned or signed integer
 * input. */
struct FormatCase {
    const char *name;
    VkFormat format;
    // Used as the stride of binding 1 and as the size of each vertex in the generated data, so it
    // must equal the format's size exactly.
    uint32_t bytes; /* a vertex's */
    char input;     /* 'f' float, 'u' unsigned, 's' signed */
};

// Every format listed must be offered by the driver: the test fails on one that is not, instead of
// skipping it.
const FormatCase kFormatCases[] = {
    {"r8g8b8a8_unorm", VK_FORMAT_R8G8B8A8_UNORM, 4, 'f'},
    {"r8g8_snorm", VK_FORMAT_R8G8_SNORM, 2, 'f'},
    {"r8g8b8a8_uscaled", VK_FORMAT_R8G8B8A8_USCALED, 4, 'f'},
    {"r8g8b8a8_uint", VK_FORMAT_R8G8B8A8_UINT, 4, 'u'},
    {"r8g8b8a8_sint", VK_FORMAT_R8G8B8A8_SINT, 4, 's'},
    {"r16g16b16a16_unorm", VK_FORMAT_R16G16B16A16_UNORM, 8, 'f'},
    {"r16g16_snorm", VK_FORMAT_R16G16_SNORM, 4, 'f'},
    {"r16g16b16a16_uint", VK_FORMAT_R16G16B16A16_UINT, 8, 'u'},
    {"r16g16b16a16_sfloat", VK_FORMAT_R16G16B16A16_SFLOAT, 8, 'f'},
    {"r32g32b32_sfloat", VK_FORMAT_R32G32B32_SFLOAT, 12, 'f'},
    {"r32g32b32a32_uint", VK_FORMAT_R32G32B32A32_UINT, 16, 'u'},
    {"b8g8r8a8_unorm", VK_FORMAT_B8G8R8A8_UNORM, 4, 'f'},
    {"a2b10g10r10_unorm", VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4, 'f'},
};

/* The colour of the four vertices of kQuad in the case's format: bytes of
 * a pattern, or half floats between 0 and 1, or 32-bit values below 256. */
std::vector<uint8_t> colourBytes(const FormatCase &c) {
    // Starts with a byte pattern that differs for every byte, which suits the normalised and small
    // integer formats. The branches below replace it where raw bytes would make poor colours, such
    // as floats that are not numbers or values far beyond 1.
    std::vector<uint8_t> out(4 * c.bytes);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(37 * i + 11);
    if (c.format == VK_FORMAT_R8G8B8A8_USCALED) {
        /* Scaled values above 1 saturate: 0 and 1 tell the components. */
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>((i * 5 + i / 4) % 3 == 0 ? 1 : 0);
    } else if (c.format == VK_FORMAT_R16G16B16A16_SFLOAT) {
        // Eight half floats repeated over sixteen components, so vertices 0 and 2 share one colour
        // and vertices 1 and 3 another. All lie between 0 and 1 and survive the normalised target
        // without being clamped.
        const uint16_t halves[] = {0x3800, 0x3C00, 0x3400, 0x3A00, 0x2E00, 0x3B00, 0x0000, 0x3C00};
        for (size_t i = 0; i < out.size() / 2; ++i)
            std::memcpy(&out[i * 2], &halves[i % 8], 2);
    } else if (c.format == VK_FORMAT_R32G32B32_SFLOAT) {
        for (size_t i = 0; i < out.size() / 4; ++i) {
            // Runs through 0, 0.25, 0.5, 0.75 and 1. The cycle of five does not divide the three
            // components of a vertex, so the vertices get different colours.
            const float f = static_cast<float>(i % 5) / 4.0f;
            std::memcpy(&out[i * 4], &f, 4);
        }
    } else if (c.format == VK_FORMAT_R32G32B32A32_UINT) {
        for (size_t i = 0; i < out.size() / 4; ++i) {
            // Gives 20, 73, 126, 179, 232 and then wraps to 29. The value fits the low byte, which
            // is the part the vertex program keeps.
            const uint32_t v = static_cast<uint32_t>(53 * i + 20) & 0xFF;
            std::memcpy(&out[i * 4], &v, 4);
        }
    }
    return out;
}

std::string vertexProgramFor(char input) {
    // Float inputs, which cover normalised and scaled formats as well, use the standard program.
    // Integer formats need an integer input, because Vulkan requires the kind of the shader's
    // input to match the format.
    if (input == 'f')
        return kVertex;
    // The integer programs keep the low 8 bits and divide by 255, so any width gives a displayable
    // colour. Signed values are moved by 128 first and then reduced to their fraction: -1 becomes
    // 255 + 128 = 383, or 1.502, and ends as 0.502. Negative components thus never reach the
    // target unclamped.
    const std::string type = input == 'u' ? "uvec4" : "ivec4";
    const std::string bias = input == 'u' ? "0.0" : "128.0";
    return "#version 450\n"
           "layout(location = 0) in vec2 pos;\n"
           "layout(location = 1) in " +
           type +
           " colour;\n"
           "layout(location = 0) out vec4 v;\n"
           "void main() {\n"
           "  gl_Position = vec4(pos, 0.0, 1.0);\n"
           "  gl_PointSize = 1.0;\n"
           "  v = (vec4(colour & 0xFF) + " +
           bias + ") / 255.0;\n" + (input == 'u' ? "" : "  v = fract(v);\n") + "}\n";
}

/* Draws of kQuad whose colours come from binding 1, with the vertex input
 * given: the positions from binding 0 (Vertex), the colour attribute as
 * given. */
class VertexInputDraws : public DrawJudge {
  protected:
    // The second binding has a stride of 0 and the second attribute an undefined format until a
    // test fills them in. The pipeline reads both through the pointers useBindings stores, so
    // changes count up to the moment the pipeline is made.
    VkVertexInputBindingDescription bindings[2] = {{0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX},
                                                   {1, 0, VK_VERTEX_INPUT_RATE_VERTEX}};
    VkVertexInputAttributeDescription attributes[2] = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                       {1, 1, VK_FORMAT_UNDEFINED, 0}};
    VkPipelineVertexInputStateCreateInfo input{};

    /* The draws' vertex input: the bindings and attributes above, or count
     * of each of the caller's (which must outlive the draws). */
    void useBindings(const void *next, uint32_t count = 2,
                     const VkVertexInputBindingDescription *b = nullptr,
                     const VkVertexInputAttributeDescription *a = nullptr) {
        // Stores pointers and copies nothing: the caller's arrays and the chained structure have
        // to live until the last draw. The one count is used for bindings and attributes alike, so
        // each binding must carry exactly one attribute. From this call on every draw of the
        // fixture uses this input.
        input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
        input.pNext = next;
        input.vertexBindingDescriptionCount = count;
        input.pVertexBindingDescriptions = b != nullptr ? b : bindings;
        input.vertexAttributeDescriptionCount = count;
        input.pVertexAttributeDescriptions = a != nullptr ? a : attributes;
        vertexInput = &input;
    }

    /* Binds the bytes at binding 1 and draws count vertices, instances
     * times. */
    Issue binding1(std::vector<uint8_t> bytes, uint32_t count, uint32_t instances) {
        // The bytes and counts are captured by value, so the function can be called for both
        // devices after the caller's data are gone. Binding 0 is already bound by draw(); only
        // binding 1 is added here.
        return
            [this, bytes, count, instances](const icdtest::Gpu &g, VkCommandBuffer cb,
                                            std::vector<icdtest::LoaderJudge::HostBuffer> *made) {
                made->push_back(
                    filledBuffer(g, bytes.data(), bytes.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
                const VkDeviceSize zero = 0;
                fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(
                    cb, 1, 1, &made->back().buffer, &zero);
                fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, count, instances, 0, 0);
            };
    }
};

TEST_F(VertexInputDraws, FormatsTheDriverOffersAgreeWithLavapipe) {
    for (const FormatCase &f : kFormatCases) {
        SCOPED_TRACE(f.name);
        VkFormatProperties props{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            ours.pd, f.format, &props);
        EXPECT_NE(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT, 0u)
            << "the driver offers the format for vertex buffers";
        // Held in a variable of the loop because vertexProgram is a bare pointer into it. A
        // temporary would be gone before the shader is compiled.
        const std::string program = vertexProgramFor(f.input);
        vertexProgram = program.c_str();
        // Stride and format are set anew in each round; the positions at binding 0 stay as they
        // are.
        bindings[1].stride = f.bytes;
        attributes[1].format = f.format;
        useBindings(nullptr);
        const Case c{f.name, kQuad, {}, false, false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                     kFull,  kAll,  4,  1,     0,     kPlain};
        judge(c, binding1(colourBytes(f), 4, 1));
    }
}

/* Per-instance colours stepped every divisor instances (the divisors'
 * extension and feature on both devices); divisor 1 is the plain
 * per-instance rate. */
class InstanceDivisors : public VertexInputDraws {
  protected:
    void SetUp() override {
        VertexInputDraws::SetUp();
        if (HasFatalFailure())
            return;
        // Chained into the feature query so the driver reports whether it supports divisors at
        // all. The same structure is later passed on to enable them.
        VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisors{};
        divisors.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT;
        VkPhysicalDeviceFeatures2 offered{};
        offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        offered.pNext = &divisors;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &offered);
        /* The older generations' words have no divisor: the driver must
         * not offer it there (their feature test checks it). */
        if (divisors.vertexAttributeInstanceRateDivisor == VK_FALSE)
            GTEST_SKIP() << "this chip row offers no instance divisors";
        // Clears the link before the structure becomes the head of the chain given to reopen,
        // which now consists of this one structure.
        divisors.pNext = nullptr;
        ASSERT_NO_FATAL_FAILURE(reopen(&divisors, {"VK_EXT_vertex_attribute_divisor"}));
    }
};

TEST_F(InstanceDivisors, AgreeWithLavapipe) {
    // The instances read 3, 3, 2 and 1 colours in turn, the number of instances divided by the
    // divisor and rounded up. None goes past the four colours in the buffer. With divisor 2 and 5
    // instances the colours are used in the order 0, 0, 1, 1, 2.
    const struct { uint32_t divisor, instances; } cases[] = {{1, 3}, {2, 5}, {3, 4}, {4, 3}};
    for (const auto &k : cases) {
        SCOPED_TRACE("divisor " + std::to_string(k.divisor));
        const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
        std::vector<uint8_t> bytes(sizeof colours);
        std::memcpy(bytes.data(), colours, sizeof colours);
        // One colour of 16 bytes, advanced by instance. The divisor then says after how many
        // instances the next colour is taken.
        bindings[1] = {1, 16, VK_VERTEX_INPUT_RATE_INSTANCE};
        attributes[1].format = VK_FORMAT_R32G32B32A32_SFLOAT;
        // Names binding 1, to which the divisor applies. This and the state below are locals of
        // the round, which is long enough because judge() creates its pipelines within it.
        VkVertexInputBindingDivisorDescriptionEXT divisor{1, k.divisor};
        VkPipelineVertexInputDivisorStateCreateInfoEXT state{};
        state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;
        state.vertexBindingDivisorCount = 1;
        state.pVertexBindingDivisors = &divisor;
        useBindings(&state);
        const Case c{"divisor",
                     kTriangle,
                     {},
                     false,
                     false,
                     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                     {0, 0, float(kSize) / 2, float(kSize) / 2, 0, 1},
                     kAll,
                     3,
                     k.instances,
                     0,
                     kPlain};
        // The vertex and instance counts passed here are the ones drawn; those in the case are
        // given for completeness.
        judge(c, binding1(bytes, 3, k.instances));
    }
}

/* Indirect draws from a first instance (where the chip row offers it):
 * per-instance streams are read from that instance on, plain and with a
 * divisor. */
class IndirectFirstInstance : public VertexInputDraws {
  protected:
    void SetUp() override {
        VertexInputDraws::SetUp();
        if (HasFatalFailure())
            return;
        VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisors{};
        divisors.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT;
        VkPhysicalDeviceFeatures2 offered{};
        offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        offered.pNext = &divisors;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &offered);
        // Without this feature the first instance of an indirect record must be 0, so there is
        // nothing to test and the fixture skips before it opens the devices again.
        if (offered.features.drawIndirectFirstInstance == VK_FALSE)
            GTEST_SKIP() << "this chip row offers no first instance in indirect draws";
        // Remembered for the test, which leaves out the divisor round when the extension was not
        // enabled.
        withDivisors = divisors.vertexAttributeInstanceRateDivisor != VK_FALSE;
        // Only the features under test are requested. The divisor structure is linked in, and its
        // extension named, just when the driver offers it, as a device cannot be created with an
        // extension it lacks.
        VkPhysicalDeviceFeatures2 wanted{};
        wanted.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        wanted.features.drawIndirectFirstInstance = VK_TRUE;
        divisors.pNext = nullptr;
        std::vector<const char *> extensions;
        if (withDivisors) {
            wanted.pNext = &divisors;
            extensions.push_back("VK_EXT_vertex_attribute_divisor");
        }
        ASSERT_NO_FATAL_FAILURE(reopen(&wanted, extensions));
    }
    bool withDivisors = false;
};

TEST_F(IndirectFirstInstance, PerInstanceStreamsStartThere) {
    // Six colours, because the reads start at element 2: three instances with divisor 1 take
    // elements 2, 3 and 4. With divisor 2 they take 2, 2 and 3, since the divisor counts from the
    // first instance on.
    const float colours[6][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                                 {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
    std::vector<uint8_t> bytes(sizeof colours);
    std::memcpy(bytes.data(), colours, sizeof colours);
    for (uint32_t divisor : {1u, 2u}) {
        if (divisor != 1 && !withDivisors)
            continue;
        SCOPED_TRACE("divisor " + std::to_string(divisor));
        bindings[1] = {1, 16, VK_VERTEX_INPUT_RATE_INSTANCE};
        attributes[1].format = VK_FORMAT_R32G32B32A32_SFLOAT;
        VkVertexInputBindingDivisorDescriptionEXT d{1, divisor};
        VkPipelineVertexInputDivisorStateCreateInfoEXT state{};
        state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;
        state.vertexBindingDivisorCount = 1;
        state.pVertexBindingDivisors = &d;
        // Divisor 1 is what an instance-rate binding does anyway, so no extra structure is
        // chained. That round therefore also runs where the extension is missing.
        useBindings(divisor != 1 ? &state : nullptr);
        /* Three instances from instance 2: positions by gl_InstanceIndex,
         * colours from element 2 on. */
        const uint32_t record[4] = {3, 3, 0, 2};
        // Binds the colours, then draws from a record with first instance 2. The instance index in
        // the shader includes the first instance, so the triangles are moved by 0.5, 0.75 and 1.0.
        // Both position and colour depend on the value: a driver that applies it to only one of
        // them gives a different picture.
        const Issue issue = [this, bytes,
                             record](const icdtest::Gpu &g, VkCommandBuffer cb,
                                     std::vector<icdtest::LoaderJudge::HostBuffer> *made) {
            made->push_back(
                filledBuffer(g, bytes.data(), bytes.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
            const VkDeviceSize zero = 0;
            fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 1, 1, &made->back().buffer,
                                                                     &zero);
            made->push_back(
                filledBuffer(g, record, sizeof record, VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT));
            fn<PFN_vkCmdDrawIndirect>("vkCmdDrawIndirect")(cb, made->back().buffer, 0, 1, 16);
        };
        const Case c{"first_instance",
                     kTriangle,
                     {},
                     false,
                     false,
                     VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                     {0, 0, float(kSize) / 2, float(kSize) / 2, 0, 1},
                     kAll,
                     3,
                     3,
                     0,
                     kPlain};
        judge(c, issue);
    }
}

/* The numeric kind a program reads or writes a format as: 'u' unsigned
 * and 'i' signed integers, else 'f' floats. */
char programKind(const formatlist::Format &f) {
    // The first component stands for the whole format. Scaled, normalised and sRGB kinds all count
    // as floats, because that is what a shader sees of them.
    const char k = f.components[0].kind;
    return k == 'u' || k == 'i' ? k : 'f';
}

/* Whether both drivers offer every feature bit of the format (optimal
 * tiling features, or buffer features when buffer is set). */
bool bothOffer(const std::function<VkFormatProperties(const icdtest::Gpu &)> &props,
               const icdtest::Gpu &ours, const icdtest::Gpu &lavapipe, bool buffer,
               VkFormatFeatureFlags bits) {
    // Every requested bit has to be present on both devices. One missing bit on either of them
    // makes the answer false.
    for (const icdtest::Gpu *g : {&ours, &lavapipe}) {
        const VkFormatProperties p = props(*g);
        if (((buffer ? p.bufferFeatures : p.optimalTilingFeatures) & bits) != bits)
            return false;
    }
    return true;
}

/* Vertex inputs that are arrays: `in T c[2]` at locations 1 and 2, each
 * element from a binding of its own (1 and 2) in the same format, for
 * every format both drivers offer for vertex buffers (integer formats
 * read by integer arrays). */
class VertexInputArrays : public VertexInputDraws {
  protected:
    VkFormatProperties propertiesOf(const icdtest::Gpu &g, VkFormat f) {
        VkFormatProperties p{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(g.pd, f,
                                                                                           &p);
        return p;
    }
};

/* The vertex bytes of the format for kQuad's four vertices: float
 * components between 0 and 1, others a pattern of the seed. */
std::vector<uint8_t> vertexBytes(const formatlist::Format &f, uint32_t seed) {
    // Two different seeds give the two array elements different bytes, so reading one stream twice
    // is noticed. Packed formats keep the byte pattern even if their kind is float, since their
    // components do not lie on byte borders.
    std::vector<uint8_t> out(4 * f.bytes);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(37 * i + 11 * seed + 5);
    if (f.components[0].kind != 'f' || f.packed != 0)
        return out;
    const uint16_t halves[] = {0x3800, 0x3C00, 0x3400, 0x3A00, 0x2E00, 0x3B00, 0x0000};
    // Either 2 or 4 here, as the only caller leaves out 64-bit components before it asks for data.
    // The seed shifts the starting point in the value list, which keeps the elements different for
    // floats too.
    const size_t bytes = f.components[0].bits / 8;
    for (size_t i = 0; i < out.size() / bytes; ++i) {
        if (bytes == 2) {
            std::memcpy(&out[i * 2], &halves[(i + seed) % 7], 2);
        } else {
            const float v = static_cast<float>((i + seed) % 5) / 4.0f;
            std::memcpy(&out[i * 4], &v, 4);
        }
    }
    return out;
}

TEST_F(VertexInputArrays, OfEveryOfferedFormatAgreeWithLavapipe) {
    size_t judged = 0;
    for (const formatlist::Format &f : formatlist::kFormats) {
        /* 64-bit components are read by double inputs, which take two
         * locations of their own. */
        if (f.components[0].bits == 64)
            continue;
        auto props = [&](const icdtest::Gpu &g) { return propertiesOf(g, f.format); };
        if (!bothOffer(props, ours, lavapipe, true, VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT))
            continue;
        SCOPED_TRACE(f.name);
        ++judged;
        const char kind = programKind(f);
        const std::string type = kind == 'u' ? "uvec4" : kind == 'i' ? "ivec4" : "vec4";
        // Mixes both elements with different weights, so swapping them changes the colour. Taking
        // the fraction for floats, or the low 8 bits for integers, brings any result into the
        // target's range without clamping away differences.
        const std::string combine = kind == 'f' ? "  v = fract(abs(c[0] * 0.75 + c[1] * 0.5));\n"
                                                : "  v = vec4((c[0] * 3 + c[1]) & 0xFF) / 255.0;\n";
        const std::string program = "#version 450\n"
                                    "layout(location = 0) in vec2 pos;\n"
                                    "layout(location = 1) in " +
                                    type +
                                    " c[2];\n"
                                    "layout(location = 0) out vec4 v;\n"
                                    "void main() {\n"
                                    "  gl_Position = vec4(pos, 0.0, 1.0);\n" +
                                    combine + "}\n";
        vertexProgram = program.c_str();
        // An input array takes one location for each element, so the array at location 1 is fed by
        // two attributes at locations 1 and 2. Each has a binding of its own, which makes the
        // driver fetch the elements from separate buffers.
        const VkVertexInputBindingDescription streams[3] = {
            {0, sizeof(Vertex), VK_VERTEX_INPUT_RATE_VERTEX},
            {1, f.bytes, VK_VERTEX_INPUT_RATE_VERTEX},
            {2, f.bytes, VK_VERTEX_INPUT_RATE_VERTEX}};
        const VkVertexInputAttributeDescription fetches[3] = {
            {0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 1, f.format, 0}, {2, 2, f.format, 0}};
        useBindings(nullptr, 3, streams, fetches);
        const std::vector<uint8_t> first = vertexBytes(f, 1), second = vertexBytes(f, 2);
        // Makes both buffers first and reads their handles afterwards, because adding the second
        // may move the first within the vector. One bind command then covers bindings 1 and 2.
        const Issue issue = [this, first,
                             second](const icdtest::Gpu &g, VkCommandBuffer cb,
                                     std::vector<icdtest::LoaderJudge::HostBuffer> *made) {
            for (const std::vector<uint8_t> *bytes : {&first, &second})
                made->push_back(filledBuffer(g, bytes->data(), bytes->size(),
                                             VK_BUFFER_USAGE_VERTEX_BUFFER_BIT));
            const VkBuffer buffers[2] = {(*made)[made->size() - 2].buffer, made->back().buffer};
            const VkDeviceSize offsets[2] = {0, 0};
            fn<PFN_vkCmdBindVertexBuffers>("vkCmdBindVertexBuffers")(cb, 1, 2, buffers, offsets);
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 4, 1, 0, 0);
        };
        const Case c{f.name, kQuad, {}, false, false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                     kFull,  kAll,  4,  1,     0,     kPlain};
        judge(c, issue);
    }
    // Writes the number into the test report, where a drop in the offered formats can be seen even
    // though the test still passes. The check below only catches the case that none is left.
    RecordProperty("formats_judged", static_cast<int>(judged));
    EXPECT_GT(judged, 0u) << "no vertex format is offered by both drivers";
}

/* Fragment outputs that are arrays: `out T o[2]` at location 0 writing
 * both elements into two targets of every colour format both drivers offer
 * as attachments, two-part formats included, and (for the two-part
 * formats, whose outputs are split and renumbered) the array at locations
 * 1 and 2 beside an output at 0. T is a scalar, a two- or a four-component
 * vector of the format's kind (every one for the two-part formats, one in
 * turn for the others), the components it does not write kept by the write
 * mask. Every target of a draw has the format: the pixel engine keeps one
 * component order for all of them. */
class OutputArrays : public VertexInputArrays {};

TEST_F(OutputArrays, OfEveryOfferedFormatAgreeWithLavapipe) {
    size_t judged = 0;
    // Advances only for formats that were really tested. The first offered format uses four
    // components, the second two, the third one, and then the cycle starts again, which covers all
    // sizes without drawing every combination.
    uint32_t turn = 0;
    for (const formatlist::Format &f : formatlist::kFormats) {
        auto props = [&](const icdtest::Gpu &g) { return propertiesOf(g, f.format); };
        if (!bothOffer(props, ours, lavapipe, false, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
            continue;
        const char kind = programKind(f);
        // Sixteen bytes a texel mark the formats the driver handles in two parts. They are the
        // ones worth the full set of sizes and the variant with another output in front.
        const bool twoPart = f.bytes == 16;
        const uint32_t sizes[3] = {4, 2, 1};
        for (uint32_t k = 0; k < 3; ++k) {
            if (!twoPart && k != turn % 3)
                continue;
            const uint32_t n = sizes[k];
            const char *scalar = kind == 'u' ? "uint" : kind == 'i' ? "int" : "float";
            const std::string vec = kind == 'u' ? "uvec" : kind == 'i' ? "ivec" : "vec";
            const std::string type = n == 1 ? scalar : vec + std::to_string(n);
            const std::string swizzle = n == 1 ? ".x" : n == 2 ? ".xy" : "";
            /* Integers small enough for every integer format (two-bit
             * alpha included). */
            const std::string value0 = kind == 'u'   ? "uvec4(v * 3.0)"
                                       : kind == 'i' ? "ivec4(v * 2.0) - 1"
                                                     : "v";
            // The second element gets its own mix, so exchanged elements show. Both values stay
            // small: the unsigned ones between 0 and 3 and the signed ones between -2 and 1, which
            // even a two-bit component can hold.
            const std::string value1 = kind == 'u'   ? "uvec4(v.bgra * 2.0 + 0.5)"
                                       : kind == 'i' ? "ivec4(-v.gbar * 2.0)"
                                                     : "v.bgra * 0.75";
            // The second round puts a single output at location 0 and moves the array to locations
            // 1 and 2. It exists only for two-part formats; the others go through the first round
            // alone.
            for (bool beside : {false, true}) {
                if (beside && !twoPart)
                    continue;
                SCOPED_TRACE(std::string(f.name) + " " + type + (beside ? " beside another" : ""));
                ++judged;
                // Assembles the program from the type, the optional extra output and the two
                // values. The swizzle cuts each four-component value to the size of the output, as
                // GLSL does not shorten vectors by itself.
                const std::string fragment =
                    "#version 450\n"
                    "layout(location = 0) in vec4 v;\n" +
                    std::string(beside ? "layout(location = 0) out " + type + " c;\n" : "") +
                    "layout(location = " + (beside ? "1" : "0") + ") out " + type +
                    " o[2];\n"
                    "void main() {\n" +
                    (beside ? "  c = (" + value1 + ")" + swizzle + ";\n" : "") + "  o[0] = (" +
                    value0 + ")" + swizzle +
                    ";\n"
                    "  o[1] = (" +
                    value1 + ")" + swizzle + ";\n}\n";
                Targets t;
                t.fragment = fragment.c_str();
                // No occlusion query here: judge() compares only texels and the number of draws.
                t.query = false;
                t.first = f.format;
                // One further target for the array's second element, two when an extra output
                // stands beside it. The sum with the first target equals the number of output
                // locations in the program.
                t.more.assign(beside ? 2 : 1, f.format);
                Case c{
                    "output_array", kQuad, {}, false, false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                    kFull,          kAll,  4,  1,     0,     kPlain};
                // Enables only the components that both the program writes and the format has: two
                // outputs on a four-component format give 0x3, four outputs on a one-component
                // format give 0x1. A component the program does not write is undefined and could
                // differ between the drivers.
                c.raster.writeMask = (1u << std::min(n, f.count)) - 1u;
                // The same state as the first target's, for every further one. The devices here
                // are opened without independent blending, so the states have to be equal.
                VkPipelineColorBlendAttachmentState blend{};
                blend.colorWriteMask = c.raster.writeMask;
                blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = c.raster.srcColor;
                blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = c.raster.dstColor;
                blend.colorBlendOp = blend.alphaBlendOp = c.raster.op;
                t.moreBlend.assign(t.more.size(), blend);
                /* Clear values exact in half floats (lavapipe's clears
                 * truncate where this driver rounds), small integers for
                 * integer formats. */
                t.firstClear = t.moreClear;
                // The clear value is a union, so integer formats need integers in it; float bits
                // read as integers would be huge. The first target is cleared to (1, 0, 2, 0) and
                // the others to (0, 1, 0, 2), which tells them apart where the draw leaves them
                // unchanged.
                if (kind != 'f') {
                    const VkClearColorValue small = {{0, 0, 0, 0}};
                    t.firstClear = t.moreClear = small;
                    t.firstClear.uint32[0] = t.moreClear.uint32[1] = 1;
                    t.firstClear.uint32[2] = t.moreClear.uint32[3] = 2;
                }
                judge(c, nullptr, t);
            }
        }
        ++turn;
    }
    RecordProperty("formats_judged", static_cast<int>(judged));
    EXPECT_GT(judged, 0u) << "no colour format is offered by both drivers";
}

/* An output array whose length a specialisation constant gives has no
 * locations the back end can list: pipeline creation fails (lavapipe
 * creates it). */
TEST_F(OutputArrays, OfSpecialisedLengthFailPipelineCreation) {
    const char *fragment = "#version 450\n"
                           "layout(constant_id = 0) const int n = 2;\n"
                           "layout(location = 0) in vec4 v;\n"
                           "layout(location = 0) out vec4 o[n];\n"
                           "void main() { o[0] = v; o[1] = v.bgra; }\n";
    // lavapipe goes first and must accept the pipeline, which shows that the shader and the state
    // are in order. A failure on this driver is then due to the array's length.
    for (const icdtest::Gpu *g : {&lavapipe, &ours}) {
        const VkShaderModule vs = module(*g, kVertex, "vert");
        const VkShaderModule fs = module(*g, fragment, "frag");
        const VkAttachmentDescription att = drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM);
        const VkRenderPass pass = renderPass(*g, {att}, 1, false, false);
        const VkPipelineLayout layout = pipelineLayout(*g);
        // Builds the pipeline by hand because only its creation is under test; no target, command
        // buffer or draw is needed.
        drawkit::GraphicsPipelineState st;
        st.vertex = vs;
        st.fragment = fs;
        st.blends = {drawkit::writeWhole()};
        st.layout = layout;
        st.pass = pass;
        const VkVertexInputBindingDescription binding{0, sizeof(Vertex),
                                                      VK_VERTEX_INPUT_RATE_VERTEX};
        const VkVertexInputAttributeDescription attributes[2] = {
            {0, 0, VK_FORMAT_R32G32_SFLOAT, 0}, {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 8}};
        st.vertexInput.vertexBindingDescriptionCount = 1;
        st.vertexInput.pVertexBindingDescriptions = &binding;
        st.vertexInput.vertexAttributeDescriptionCount = 2;
        st.vertexInput.pVertexAttributeDescriptions = attributes;
        VkPipeline pipeline = VK_NULL_HANDLE;
        // Calls the creating function directly to get its result back. This test has to look at
        // the failure itself.
        const VkResult made = drawkit::createGraphicsPipeline(kit(*g), st, &pipeline);
        if (g == &lavapipe) {
            EXPECT_EQ(made, VK_SUCCESS);
        } else {
            EXPECT_NE(made, VK_SUCCESS);
            // Vulkan sets the handle to null for a pipeline that could not be created. The destroy
            // call below depends on that as well.
            EXPECT_EQ(pipeline, VK_NULL_HANDLE);
        }
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g->device, pipeline, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(g->device, layout, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g->device, pass, nullptr);
        for (VkShaderModule m : {vs, fs})
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g->device, m, nullptr);
    }
}

/* Depth comparison of sampled depth images: a full-screen draw samples an
 * 8 x 8 depth texture (depths k / 15) through a sampler2DShadow with
 * coordinates from -0.25 to 1.25, so the border is reached, and three
 * references: 0.5, one that runs with the texel's row and one that runs
 * against its column, all in range. Every depth format both drivers offer
 * as sampled, every compare op (nearest), and LESS with linear filtering
 * where the format filters linearly. */
const char *kFullScreen = "#version 450\n"
                          "void main() {\n"
                          "  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);\n"
                          "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                          "}\n";
// Red, green and blue each hold the result of one comparison, against 0.5, against a reference
// that grows down the target and against one that falls from 0.75 to 0.25 across it. The
// coordinates go from about -0.23 to 1.23, so a band on every side samples the border. The clamps
// keep the references within 0 to 1 there.
const char *kShadowFragment =
    "#version 450\n"
    "layout(set = 0, binding = 0) uniform sampler2DShadow s;\n"
    "layout(location = 0) out vec4 o;\n"
    "void main() {\n"
    "  vec2 uv = gl_FragCoord.xy / 32.0 * 1.5 - 0.25;\n"
    "  o = vec4(texture(s, vec3(uv, 0.5)), texture(s, vec3(uv, clamp(uv.y, 0.0, 1.0))),\n"
    "           texture(s, vec3(uv, 0.75 - 0.5 * clamp(uv.x, 0.0, 1.0))), 1.0);\n"
    "}\n";

class DepthCompareSamplers : public DrawOnBoth {
  protected:
    static constexpr uint32_t kTexels = 8;

    /* The texels of the format holding depth k / 15 at texel (x, y), k =
     * (5x + 3y) mod 16, as buffer copies of the depth aspect take them. */
    static std::vector<uint8_t> depthTexels(VkFormat format) {
        // D16 texels take two bytes, those of the other formats four. For the 24-bit formats a
        // copy of the depth aspect also uses four bytes a texel, with the depth in the low 24
        // bits.
        const bool two = format == VK_FORMAT_D16_UNORM;
        std::vector<uint8_t> out(kTexels * kTexels * (two ? 2u : 4u));
        for (uint32_t y = 0; y < kTexels; ++y)
            for (uint32_t x = 0; x < kTexels; ++x) {
                // Spreads sixteen depth levels so that neighbours differ in both directions: texel
                // (1, 2) gets k = 11. Swapping x and y would give another pattern.
                const uint32_t k = (5 * x + 3 * y) % 16, i = y * kTexels + x;
                if (two) {
                    // 65535 is 15 x 4369, so every level is an exact 16-bit value and nothing is
                    // rounded. The 24-bit branch has the same property, as 16777215 is 15 x
                    // 1118481.
                    const uint16_t v = static_cast<uint16_t>(k * (65535u / 15u));
                    std::memcpy(&out[i * 2], &v, 2);
                } else if (format == VK_FORMAT_D32_SFLOAT) {
                    const float v = static_cast<float>(k) / 15.0f;
                    std::memcpy(&out[i * 4], &v, 4);
                } else {
                    const uint32_t v = k * (((1u << 24) - 1u) / 15u);
                    std::memcpy(&out[i * 4], &v, 4);
                }
            }
        return out;
    }

    /* The 32 x 32 RGBA8 texels of the draw on g, for each sampler in turn. */
    std::vector<uint8_t> shadowDraws(const icdtest::Gpu &g, VkFormat format,
                                     const std::vector<VkSamplerCreateInfo> &samplers) {
        // Uploads the depth texture once, then draws a full-screen triangle for each sampler and
        // appends every picture to the result. Sharing pipeline, target and descriptor set means
        // that only the sampler changes between two pictures.
        std::vector<uint8_t> out;
        const VkDevice dev = g.device;
        const bool stencil = format == VK_FORMAT_D24_UNORM_S8_UINT;
        VkDeviceMemory textureMemory = VK_NULL_HANDLE, targetMemory = VK_NULL_HANDLE;
        const VkImage texture = boundImage(
            g,
            drawkit::imageInfo2D(format, kTexels, kTexels,
                                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT),
            &textureMemory);
        // A view used for sampling may name only one aspect, so it is the depth even for the
        // combined format.
        VkImageView textureView = view2D(g, texture, format, VK_IMAGE_ASPECT_DEPTH_BIT);
        const VkImage target = transferImage(
            g, VK_FORMAT_R8G8B8A8_UNORM, kSize, kSize, VK_IMAGE_TILING_OPTIMAL, &targetMemory, 0,
            VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        const VkImageView targetView =
            view2D(g, target, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
        const VkAttachmentDescription att = drawkit::clearedAttachment(VK_FORMAT_R8G8B8A8_UNORM);
        const VkRenderPass pass = renderPass(g, {att}, 1, false, false);
        const VkFramebuffer fb = framebuffer(g, pass, {targetView}, kSize, kSize);
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g,
                                                  {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                    VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}},
                                                  &setLayout, &pool);
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});
        const VkShaderModule vs = module(g, kFullScreen, "vert");
        const VkShaderModule fs = module(g, kShadowFragment, "frag");
        // Leaves the vertex input empty: the vertex program computes its positions from the vertex
        // index, so no buffer is bound.
        drawkit::GraphicsPipelineState st;
        st.vertex = vs;
        st.fragment = fs;
        st.blends = {drawkit::writeWhole()};
        st.layout = layout;
        st.pass = pass;
        const VkPipeline pipeline = graphicsPipeline(g, st);
        const std::vector<uint8_t> depths = depthTexels(format);
        HostBuffer texels =
            filledBuffer(g, depths.data(), depths.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        HostBuffer readback = hostBuffer(g, kSize * kSize * 4, 0, 0xCD);
        // A layout change of a combined format has to name both aspects, while the copy and the
        // sampled view name the depth alone. The stencil part is never written or read.
        const VkImageAspectFlags aspects =
            VK_IMAGE_ASPECT_DEPTH_BIT |
            (stencil ? VkImageAspectFlags{VK_IMAGE_ASPECT_STENCIL_BIT} : 0u);
        const VkImageSubresourceRange all{aspects, 0, 1, 0, 1};
        /* The depths go in once. */
        VkCommandBuffer cb = beginOne(g);
        barrierAll(cb, drawkit::layoutBarrier(texture, all, VK_IMAGE_LAYOUT_UNDEFINED,
                                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                              VK_ACCESS_TRANSFER_WRITE_BIT));
        VkBufferImageCopy copy{};
        copy.imageSubresource = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1};
        copy.imageExtent = {kTexels, kTexels, 1};
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, texels.buffer, texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
        barrierAll(cb,
                   drawkit::layoutBarrier(texture, all, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT));
        EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
        // The upload is finished before the loop starts, so the texture is ready in its final
        // layout for every draw.
        submitAndWait(g, cb);
        for (const VkSamplerCreateInfo &sci : samplers) {
            VkSampler sampler = VK_NULL_HANDLE;
            EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(dev, &sci, nullptr, &sampler),
                      VK_SUCCESS);
            const VkDescriptorImageInfo image{sampler, textureView,
                                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
            // The set is rewritten for each sampler. This is allowed because the previous
            // submission has been waited for and no pending command buffer uses it any more.
            drawkit::writeDescriptor(kit(g), set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                     &image, nullptr);
            cb = beginOne(g);
            beginClearedPass(cb, pass, fb, kSize, kSize, pipeline);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
            // Three vertices at (-1, -1), (3, -1) and (-1, 3) form one triangle that covers the
            // whole target, without the inner edge two triangles would have.
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, 3, 1, 0, 0);
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
            copyToBuffer(cb, target, kSize, kSize, readback.buffer);
            EXPECT_EQ(fn<PFN_vkEndCommandBuffer>("vkEndCommandBuffer")(cb), VK_SUCCESS);
            submitAndWait(g, cb);
            // Taken out before the next round writes the same buffer. The picture of sampler k
            // starts at k x 4096 bytes.
            out.insert(out.end(), readback.bytes, readback.bytes + kSize * kSize * 4);
            fn<PFN_vkDestroySampler>("vkDestroySampler")(dev, sampler, nullptr);
        }
        release(g, readback);
        release(g, texels);
        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(dev, pipeline, nullptr);
        for (VkShaderModule m : {vs, fs})
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(dev, m, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(dev, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(dev, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(dev, setLayout,
                                                                             nullptr);
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(dev, fb, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(dev, pass, nullptr);
        for (VkImageView v : {targetView, textureView})
            fn<PFN_vkDestroyImageView>("vkDestroyImageView")(dev, v, nullptr);
        for (VkImage i : {target, texture})
            fn<PFN_vkDestroyImage>("vkDestroyImage")(dev, i, nullptr);
        for (VkDeviceMemory m : {targetMemory, textureMemory})
            fn<PFN_vkFreeMemory>("vkFreeMemory")(dev, m, nullptr);
        return out;
    }
};

TEST_F(DepthCompareSamplers, AgreeWithLavapipe) {
    /* The border: opaque white (depth 1). */
    const VkBorderColor border = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    size_t judged = 0;
    for (VkFormat format : {VK_FORMAT_D16_UNORM, VK_FORMAT_X8_D24_UNORM_PACK32,
                            VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT}) {
        VkFormatProperties mine{}, theirs{};
        auto props =
            fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties");
        props(ours.pd, format, &mine);
        props(lavapipe.pd, format, &theirs);
        // Only what both devices offer counts, for sampling and, further down, for linear
        // filtering.
        const VkFormatFeatureFlags both = mine.optimalTilingFeatures & theirs.optimalTilingFeatures;
        if ((both & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0)
            continue;
        SCOPED_TRACE("format " + std::to_string(format));
        ++judged;
        std::vector<VkSamplerCreateInfo> samplers;
        VkSamplerCreateInfo sci{};
        sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
        sci.addressModeU = sci.addressModeV = sci.addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        sci.borderColor = border;
        sci.compareEnable = VK_TRUE;
        sci.maxLod = 0.25f;
        // Goes through the enumeration from NEVER to ALWAYS, which are the consecutive values 0 to
        // 7. The samplers are thus in the order of their operation, with the linear one, if any,
        // as number 8.
        for (uint32_t op = VK_COMPARE_OP_NEVER; op <= VK_COMPARE_OP_ALWAYS; ++op) {
            sci.compareOp = static_cast<VkCompareOp>(op);
            samplers.push_back(sci);
        }
        // The structure still holds the settings of the last round, so only the filter and the
        // operation are replaced. Each sample then averages several comparisons, which gives steps
        // between 0 and 1.
        if ((both & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0) {
            sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
            sci.compareOp = VK_COMPARE_OP_LESS;
            samplers.push_back(sci);
        }
        const size_t refusedBefore = kal_shader_core_testctl_refused_draws();
        const std::vector<uint8_t> expected = shadowDraws(lavapipe, format, samplers);
        const size_t drawsBefore = kal_shader_core_testctl_draws();
        const std::vector<uint8_t> got = shadowDraws(ours, format, samplers);
        // Every sampler has a draw of its own, so the counter must rise by their number.
        EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore + samplers.size());
        EXPECT_EQ(kal_shader_core_testctl_refused_draws(), refusedBefore)
            << "refused: " << kal_shader_core_testctl_last_refusal();
        ASSERT_EQ(got.size(), expected.size());
        const size_t each = kSize * kSize * 4;
        for (size_t k = 0; k < samplers.size(); ++k) {
            size_t differ = 0, first = each;
            // Compares byte by byte within the picture of one sampler, so a failure names the
            // sampler it belongs to. The message rounds the offset down to the texel: byte 1027 is
            // in texel 256 and its colours are read from byte 1024 on.
            for (size_t i = 0; i < each; ++i)
                if (got[k * each + i] != expected[k * each + i] && differ++ == 0)
                    first = i;
            EXPECT_EQ(differ, 0u) << "sampler " << k << " (compare op " << samplers[k].compareOp
                                  << ", filter " << samplers[k].magFilter
                                  << "): bytes differ, the first at texel " << first / 4 << " ("
                                  << int(got[k * each + first / 4 * 4]) << ' '
                                  << int(got[k * each + first / 4 * 4 + 1]) << ' '
                                  << int(got[k * each + first / 4 * 4 + 2]) << " for "
                                  << int(expected[k * each + first / 4 * 4]) << ' '
                                  << int(expected[k * each + first / 4 * 4 + 1]) << ' '
                                  << int(expected[k * each + first / 4 * 4 + 2]) << ")";
        }
    }
    RecordProperty("formats_judged", static_cast<int>(judged));
    EXPECT_GT(judged, 0u) << "no depth format is sampled by both drivers";
}

/* Two colour targets of one draw whose formats keep their components in
 * different orders: each target holds its own format's bytes, as
 * lavapipe's do, through two outputs and through an output array, with
 * every component written and with a partial write mask on each. A pair
 * the pixel engine cannot hold in its one component order on a row
 * (refusedOn: a bit per chip row) is refused at the draw, the reason
 * printed and nothing drawn, never drawn in the wrong order. */
struct OrderPair {
    const char *name;
    VkFormat first, second;
    // Bit n stands for chip row n. 0 means that the pair is drawn on every row, and all bits set
    // that it is refused on every row.
    uint32_t refusedOn;
};
constexpr uint32_t rowBit(int row) {
    return 1u << row;
}
constexpr uint32_t kOlderOrders = rowBit(7) | rowBit(6) | rowBit(4);
// Both orders of several pairs are listed, since the first target could decide the component order
// for all. The names say which format comes first.
const OrderPair kOrderPairs[] = {
    {"a2r10g10b10_rgba8", VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_FORMAT_R8G8B8A8_UNORM,
     kOlderOrders},
    {"rgba8_a2r10g10b10", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A2R10G10B10_UNORM_PACK32,
     kOlderOrders},
    {"a8b8g8r8_rgba8", VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_R8G8B8A8_UNORM, kOlderOrders},
    {"rgba8_a8b8g8r8", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A8B8G8R8_UNORM_PACK32, kOlderOrders},
    {"bgra8_a2r10g10b10", VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_A2R10G10B10_UNORM_PACK32, ~0u},
    {"a2b10g10r10_a2r10g10b10", VK_FORMAT_A2B10G10R10_UNORM_PACK32,
     VK_FORMAT_A2R10G10B10_UNORM_PACK32, ~0u},
    {"bgra8_rgba8", VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, 0},
    {"rgba8_bgra8", VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM, 0},
    {"a8b8g8r8_bgra8", VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_FORMAT_B8G8R8A8_UNORM, kOlderOrders},
};

/* The devices with independent blending where the driver offers it, so
 * that each target takes a write mask of its own. */
class MixedOrders : public DepthJudge, public ::testing::WithParamInterface<OrderPair> {};

TEST_P(MixedOrders, EachTargetHoldsItsOwnOrder) {
    const OrderPair &pair = GetParam();
    // Leaves the whole test, not just the loop, at the first format that one of the devices cannot
    // use as a colour attachment.
    for (VkFormat f : {pair.first, pair.second})
        for (const icdtest::Gpu *g : {&ours, &lavapipe}) {
            VkFormatProperties p{};
            fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
                g->pd, f, &p);
            if ((p.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) == 0)
                GTEST_SKIP() << "format " << f << " is not a colour attachment on both devices";
        }
    const int row = chipRow();
    // The range check comes first, because shifting by a negative number or by 32 and more is
    // undefined. A row outside the range counts as one that refuses nothing.
    const bool refused = row >= 0 && row < 32 && (pair.refusedOn & rowBit(row)) != 0;
    const char *kTwoOutputs = "#version 450\n"
                              "layout(location = 0) in vec4 v;\n"
                              "layout(location = 0) out vec4 a;\n"
                              "layout(location = 1) out vec4 b;\n"
                              "void main() { a = v; b = v.bgra * 0.75; }\n";
    // Writes the same two values as the program above, but through one array. The pictures must be
    // the same, although the back end has to find the array's two locations.
    const char *kOutputArray = "#version 450\n"
                               "layout(location = 0) in vec4 v;\n"
                               "layout(location = 0) out vec4 o[2];\n"
                               "void main() { o[0] = v; o[1] = v.bgra * 0.75; }\n";
    /* Every component, then red and blue into the first target and green,
     * blue and alpha into the second (red and blue there too without
     * independent blending). */
    const uint32_t masks[2][2] = {{0xF, 0xF}, {0x5, independentBlend ? 0xEu : 0x5u}};
    // Four draws for each pair: both programs with both sets of write masks. Mask 0x5 is red and
    // blue, 0xE green, blue and alpha. A driver that applies a mask in the wrong component order
    // writes red where blue is meant, and partial masks make that visible.
    for (const char *fragment : {kTwoOutputs, kOutputArray})
        for (const auto &mask : masks) {
            SCOPED_TRACE(std::string(fragment == kTwoOutputs ? "two outputs" : "output array") +
                         ", write masks " + std::to_string(mask[0]) + " and " +
                         std::to_string(mask[1]));
            Targets t;
            t.fragment = fragment;
            t.query = false;
            t.first = pair.first;
            t.more = {pair.second};
            // Gives both targets the same clear value, so the components a mask leaves out are
            // known in each of them.
            t.firstClear = t.moreClear;
            Case c{pair.name, kQuad, {}, false, false, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                   kFull,     kAll,  4,  1,     0,     kPlain};
            c.raster.writeMask = mask[0];
            VkPipelineColorBlendAttachmentState blend{};
            blend.colorWriteMask = mask[1];
            blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = c.raster.srcColor;
            blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = c.raster.dstColor;
            blend.colorBlendOp = blend.alphaBlendOp = c.raster.op;
            t.moreBlend = {blend};
            if (!refused) {
                judge(c, nullptr, t);
                continue;
            }
            const size_t drawsBefore = kal_shader_core_testctl_draws();
            // Tells draw() which result to expect when the recording ends. With any other result
            // the check inside draw() fails. Only this driver draws here, as there is nothing to
            // compare.
            endsWith = VK_ERROR_FEATURE_NOT_PRESENT;
            // Capturing starts right before the draw and stops after the text has been fetched, so
            // the text belongs to this draw.
            kal_testctl_capture_print(1);
            draw(ours, c, nullptr, nullptr, t);
            char *printed = kal_testctl_printed_text();
            // Copied into a string before the buffer is freed, which is the caller's duty here. A
            // null pointer, when nothing was printed, becomes an empty text and makes the search
            // below fail with a clear message.
            const std::string said = printed != nullptr ? printed : "";
            std::free(printed);
            kal_testctl_capture_print(0);
            // Back to success at once, because the fixture is reused for the next program and
            // mask.
            endsWith = VK_SUCCESS;
            // The counter must not have moved. Together with the expected result and the printed
            // reason this shows that the pair was refused and not drawn in the wrong order.
            EXPECT_EQ(kal_shader_core_testctl_draws(), drawsBefore) << "the draw ran";
            EXPECT_NE(said.find("component order"), std::string::npos) << said;
        }
}

INSTANTIATE_TEST_SUITE_P(Pairs, MixedOrders, ::testing::ValuesIn(kOrderPairs),
                         [](const ::testing::TestParamInfo<OrderPair> &i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Cases, DrawJudge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
