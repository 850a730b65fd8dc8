// Library functions a link applies to a stage's SPIR-V, and the usage words
// a link reports: programs compiled by glslangValidator, the patched module
// accepted by spirv-val (either tool missing fails the case).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include <vulkan/vulkan.h>

#include "../src/tsc_link_patch.h"

namespace {

constexpr uint32_t kVertexBit = 0x1, kFragmentBit = 0x10;
constexpr uint32_t kRepeat = 0, kMirrorClamp = 4;
constexpr uint32_t kNearest = 0, kLinear = 1;

std::string scratch(const char *suffix) {
    static int n = 0;
    return "/tmp/tsc_link_patch_" + std::to_string(getpid()) + "_" + std::to_string(n++) + suffix;
}

std::vector<uint32_t> readWords(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty())
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

/* A program's module (a fragment program unless the stage names another,
 * for Vulkan 1.1 unless env names another); empty (and the case failed)
 * when the compiler is missing or refuses it. */
std::vector<uint32_t> fragment(const std::string &source, const char *stage = ".frag",
                               const char *env = "vulkan1.1") {
    const std::string src = scratch(stage), out = scratch(".spv");
    std::ofstream(src) << source;
    const std::string cmd = std::string("glslangValidator --target-env ") + env + " -o " + out +
                            " " + src + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    std::remove(src.c_str());
    EXPECT_EQ(status, 0) << "glslangValidator missing or refused:\n" << source;
    std::vector<uint32_t> words = status == 0 ? readWords(out) : std::vector<uint32_t>();
    std::remove(out.c_str());
    return words;
}

/* Whether spirv-val accepts the module (a missing tool fails). */
bool valid(const std::vector<uint32_t> &code, const char *env = "vulkan1.1") {
    const std::string path = scratch(".spv");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(code.data()),
               static_cast<std::streamsize>(code.size() * 4));
    const std::string cmd = std::string("spirv-val --target-env ") + env + " " + path + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::remove(path.c_str());
    return status == 0;
}

/* GLSL.std.450 instructions of kind k (FAbs 4, FSign 6) in the module. */
int extInsts(const std::vector<uint32_t> &code, uint32_t k) {
    constexpr uint32_t kOpExtInst = 12;
    int n = 0;
    for (size_t i = 5; i < code.size() && (code[i] >> 16) != 0; i += code[i] >> 16)
        if ((code[i] & 0xFFFFu) == kOpExtInst && (code[i] >> 16) >= 6 && code[i + 4] == k)
            ++n;
    return n;
}
int absCount(const std::vector<uint32_t> &code) {
    return extInsts(code, 4);
}

/* A texture entry (link mode 2) of a function for a binding's element,
 * seen by the fragment stage, without parameters. */
TscLinkEntry textureEntry(const char *function, uint32_t set, uint32_t binding, uint32_t element) {
    TscLinkEntry e{};
    e.entry.kind = 4;
    e.entry.mode = 2;
    e.entry.arg0 = set;
    e.entry.arg1 = binding;
    e.entry.arg2 = element;
    e.entry.stageMask = kFragmentBit;
    e.names.push_back(function);
    return e;
}

/* A mirror-clamp entry for set 0 and a binding, its address modes and
 * filter. */
TscLinkEntry mirrorEntry(uint32_t binding, uint32_t u, uint32_t v, uint32_t w,
                         uint32_t filter = kNearest, uint32_t element = 0) {
    TscLinkEntry e = textureEntry(TSC_LINK_MIRROR_CLAMP_EDGE, 0, binding, element);
    const char *names[] = {"addressModeU", "addressModeV", "addressModeW",
                           "minFilter",    "magFilter",    "mipmapMode"};
    const uint32_t values[] = {u, v, w, filter, filter, kNearest};
    for (int k = 0; k < 6; ++k) {
        tscLINK_PARAM p{};
        std::memcpy(p.value, &values[k], 4);
        p.type = 4;
        e.names.push_back(names[k]);
        e.values.push_back(p);
    }
    return e;
}

std::string program(const char *declaration, const char *sample) {
    return std::string("#version 450\n") + declaration +
           "\nlayout(location = 0) out vec4 o;\n"
           "void main() {\n"
           "  vec3 p = vec3(gl_FragCoord.xy / 16.0 - 0.5, gl_FragCoord.x / 8.0 - 1.0);\n"
           "  o = " +
           sample + ";\n}\n";
}

const char *k2D = "layout(set = 0, binding = 2) uniform sampler2D t;";

/* The fragment program's module, and the same with the entries applied for
 * the stage (the case fails when they are refused or the compiler is
 * missing). */
struct Applied {
    std::vector<uint32_t> original, code;
};
Applied applied(const char *declaration, const char *sample, uint32_t stageBit,
                const std::vector<TscLinkEntry> &entries) {
    Applied a;
    a.original = fragment(program(declaration, sample));
    a.code = a.original;
    std::string why;
    EXPECT_FALSE(a.original.empty());
    EXPECT_TRUE(tsc_applyLinkEntries(a.code, stageBit, entries, &why)) << why;
    return a;
}

/* The entry is refused for the fragment program with a reason, and the
 * module stays as it was. */
void expectRefused(const std::string &source, const TscLinkEntry &entry) {
    SCOPED_TRACE(source);
    const std::vector<uint32_t> original = fragment(source);
    ASSERT_FALSE(original.empty());
    std::vector<uint32_t> code = original;
    std::string why;
    EXPECT_FALSE(tsc_applyLinkEntries(code, kFragmentBit, {entry}, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(code, original);
}

void expectRefused(const char *declaration, const char *sample, const TscLinkEntry &entry) {
    expectRefused(program(declaration, sample), entry);
}

struct MirrorCase {
    const char *name;
    const char *declaration, *sample;
    std::vector<TscLinkEntry> entries;
    uint32_t stageBit;
    int abs;   /* FAbs instructions added */
    int signs; /* FSign instructions added */
};

class Mirror : public ::testing::TestWithParam<MirrorCase> {};

// Each mirrored axis of the sampled image's dimensions gets its absolute
// value, and nothing else changes: not the other axes, array layers, cube
// directions, other bindings or other stages.
TEST_P(Mirror, MirroredAxesTakeTheirAbsoluteValue) {
    const MirrorCase &c = GetParam();
    const Applied a = applied(c.declaration, c.sample, c.stageBit, c.entries);
    const std::vector<uint32_t> &original = a.original, &code = a.code;
    EXPECT_EQ(absCount(code) - absCount(original), c.abs);
    EXPECT_EQ(extInsts(code, 6) - extInsts(original, 6), c.signs);
    if (c.abs == 0) {
        EXPECT_EQ(code, original) << "a module the entries do not touch stays as it was";
    }
    EXPECT_TRUE(valid(code));
}

const MirrorCase kMirrorCases[] = {
    {"u_only",
     k2D,
     "texture(t, p.xy)",
     {mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat)},
     kFragmentBit,
     1,
     0},
    {"both_axes",
     k2D,
     "texture(t, p.xy)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kMirrorClamp)},
     kFragmentBit,
     2,
     0},
    {"v_only_explicit_lod",
     k2D,
     "textureLod(t, p.xy, 0.0)",
     {mirrorEntry(2, kRepeat, kMirrorClamp, kRepeat)},
     kFragmentBit,
     1,
     0},
    {"two_samples",
     k2D,
     "texture(t, p.xy) + texture(t, p.yx)",
     {mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat)},
     kFragmentBit,
     2,
     0},
    {"projective_keeps_the_sign_of_q",
     k2D,
     "textureProj(t, p)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kRepeat)},
     kFragmentBit,
     2,
     1},
    {"gather",
     k2D,
     "textureGather(t, p.xy, 1)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kRepeat)},
     kFragmentBit,
     2,
     0},
    {"three_d",
     "layout(set = 0, binding = 2) uniform sampler3D t;",
     "texture(t, p)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kMirrorClamp)},
     kFragmentBit,
     3,
     0},
    {"array_layer_untouched",
     "layout(set = 0, binding = 2) uniform sampler2DArray t;",
     "texture(t, p)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kMirrorClamp)},
     kFragmentBit,
     2,
     0},
    {"one_d",
     "layout(set = 0, binding = 2) uniform sampler1D t;",
     "texture(t, p.x)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kMirrorClamp)},
     kFragmentBit,
     1,
     0},
    {"shadow",
     "layout(set = 0, binding = 2) uniform sampler2DShadow t;",
     "vec4(texture(t, vec3(p.xy, 0.5)))",
     {mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat)},
     kFragmentBit,
     1,
     0},
    {"separate_sampler",
     "layout(set = 0, binding = 3) uniform texture2D i;\n"
     "layout(set = 0, binding = 4) uniform sampler s;",
     "texture(sampler2D(i, s), p.xy)",
     {mirrorEntry(4, kMirrorClamp, kMirrorClamp, kRepeat)},
     kFragmentBit,
     2,
     0},
    {"array_element_named",
     "layout(set = 0, binding = 2) uniform sampler2D t[2];",
     "texture(t[1], p.xy)",
     {mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat, kNearest, 1)},
     kFragmentBit,
     1,
     0},
    {"other_array_element",
     "layout(set = 0, binding = 2) uniform sampler2D t[2];",
     "texture(t[0], p.xy)",
     {mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat, kNearest, 1)},
     kFragmentBit,
     0,
     0},
    {"cube_ignores_address_modes",
     "layout(set = 0, binding = 2) uniform samplerCube t;",
     "texture(t, p)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kMirrorClamp)},
     kFragmentBit,
     0,
     0},
    {"no_axis_mirrored",
     k2D,
     "texture(t, p.xy)",
     {mirrorEntry(2, kRepeat, kRepeat, kRepeat)},
     kFragmentBit,
     0,
     0},
    {"other_binding",
     k2D,
     "texture(t, p.xy)",
     {mirrorEntry(3, kMirrorClamp, kMirrorClamp, kRepeat)},
     kFragmentBit,
     0,
     0},
    {"other_set",
     k2D,
     "texture(t, p.xy)",
     {[] {
         TscLinkEntry e = mirrorEntry(2, kMirrorClamp, kMirrorClamp, kRepeat);
         e.entry.arg0 = 1;
         return e;
     }()},
     kFragmentBit,
     0,
     0},
    {"other_stage",
     k2D,
     "texture(t, p.xy)",
     {mirrorEntry(2, kMirrorClamp, kMirrorClamp, kRepeat)},
     kVertexBit,
     0,
     0},
    {"other_function",
     k2D,
     "texture(t, p.xy)",
     {[] {
         TscLinkEntry e = mirrorEntry(2, kMirrorClamp, kMirrorClamp, kRepeat);
         e.names[0] = "_tlm_sampler_filter_minmax_convert";
         return e;
     }()},
     kFragmentBit,
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Entries, Mirror, ::testing::ValuesIn(kMirrorCases),
                         [](const ::testing::TestParamInfo<MirrorCase> &i) {
                             return std::string(i.param.name);
                         });

// What the rewrite cannot give fails the link and leaves the module as it
// was: linear filtering, texel offsets, an entry without its address modes.
/* Instructions of opcode op in the module. */
int opCount(const std::vector<uint32_t> &code, uint32_t op) {
    int n = 0;
    for (size_t i = 5; i < code.size() && (code[i] >> 16) != 0; i += code[i] >> 16)
        if ((code[i] & 0xFFFFu) == op)
            ++n;
    return n;
}

// Unnormalized coordinates: each sample of the entry's texture divides its
// addressed components by the size of level 0 (one size query and one
// division an axis), in a module spirv-val accepts; other textures and
// stages stay as they were.
TEST(Unnormalized, CoordinatesAreDividedByTheSizeOfLevelZero) {
    constexpr uint32_t kOpImageQuerySizeLod = 103, kOpFDiv = 136;
    struct Case {
        const char *name, *declaration, *sample;
        uint32_t stageBit, binding;
        int queries, divisions;
    };
    const Case cases[] = {
        {"2D", k2D, "textureLod(t, p.xy * 8.0, 0.0)", kFragmentBit, 2, 1, 2},
        {"1D", "layout(set = 0, binding = 2) uniform sampler1D t;",
         "textureLod(t, p.x * 8.0, 0.0) + texture(t, p.y)", kFragmentBit, 2, 2, 2},
        {"integer", "layout(set = 0, binding = 2) uniform usampler2D t;",
         "vec4(textureLod(t, p.xy * 8.0, 0.0))", kFragmentBit, 2, 1, 2},
        {"other_binding", k2D, "textureLod(t, p.xy, 0.0)", kFragmentBit, 3, 0, 0},
        {"other_stage", k2D, "textureLod(t, p.xy, 0.0)", kVertexBit, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TscLinkEntry e = textureEntry(TSC_LINK_UNNORMALIZED, 0, c.binding, 0);
        e.entry.stageMask = c.stageBit;
        const Applied a = applied(c.declaration, c.sample, kFragmentBit, {e});
        EXPECT_EQ(opCount(a.code, kOpImageQuerySizeLod) - opCount(a.original, kOpImageQuerySizeLod),
                  c.queries);
        EXPECT_EQ(opCount(a.code, kOpFDiv) - opCount(a.original, kOpFDiv), c.divisions);
        EXPECT_EQ(a.code == a.original, c.queries == 0);
        EXPECT_TRUE(valid(a.code));
    }
}

TEST(MirrorRefusals, FailWithTheModuleUnchanged) {
    struct Refusal {
        const char *sample;
        TscLinkEntry entry;
    };
    TscLinkEntry noModes = mirrorEntry(2, kMirrorClamp, kMirrorClamp, kRepeat);
    noModes.names.resize(2);
    noModes.values.resize(1);
    const Refusal refusals[] = {
        {"texture(t, p.xy)", mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat, kLinear)},
        {"textureOffset(t, p.xy, ivec2(1, 0))", mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat)},
        {"texture(t, p.xy)", noModes},
    };
    for (const Refusal &r : refusals)
        expectRefused(k2D, r.sample, r.entry);
    std::vector<uint32_t> junk = {0x12345678u, 1, 2, 3, 4, 5};
    std::string why;
    EXPECT_FALSE(tsc_applyLinkEntries(junk, kFragmentBit,
                                      {mirrorEntry(2, kMirrorClamp, kRepeat, kRepeat)}, &why));
}

/* Sample and gather instructions of a module (OpImageSample* and
 * OpImageGather / OpImageDrefGather). */
int samples(const std::vector<uint32_t> &code) {
    int n = 0;
    for (size_t i = 5; i < code.size() && (code[i] >> 16) != 0; i += code[i] >> 16) {
        const uint32_t op = code[i] & 0xFFFFu;
        n += (op >= 87 && op <= 94) || op == 96 || op == 97 ? 1 : 0;
    }
    return n;
}

/* SW_BORDER words: opaque white, the axes, the filter, depth comparison. */
uint32_t borderState(uint32_t axes, uint32_t filter = HW_SW_BORDER_FILTER_NEAREST,
                     bool compare = false) {
    return hw_sw_border_colour(VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE) | hw_sw_border_axes(axes) |
           hw_sw_border_filter(filter) | hw_sw_border_compare(compare ? 1u : 0u) |
           hw_sw_border_compare_op(compare ? uint32_t{VK_COMPARE_OP_LESS} : 0u);
}
/* SW_BORDER_VIEW words: four components as they are, one level; or a view
 * of several levels. */
uint32_t borderView(bool levels = false) {
    return hw_sw_border_view_source_r(0) | hw_sw_border_view_source_g(1) |
           hw_sw_border_view_source_b(2) | hw_sw_border_view_source_a(3) |
           hw_sw_border_view_levels(levels ? 1u : 0u);
}

/* A border-colour entry for set 0's binding and element; a separate
 * sampler's when imageBinding is not negative. */
TscLinkEntry borderEntry(uint32_t binding, uint32_t state, uint32_t view = borderView(),
                         int imageBinding = -1, uint32_t element = 0) {
    TscLinkEntry e = textureEntry(TSC_LINK_BORDER_COLOUR, 0, binding, element);
    const uint32_t image = imageBinding < 0 ? 0u : static_cast<uint32_t>(imageBinding);
    const std::pair<const char *, uint32_t> params[] = {
        {TSC_LINK_BORDER_STATE, state},     {TSC_LINK_BORDER_VIEW, view},
        {TSC_LINK_BORDER_IMAGE_SET, 0},     {TSC_LINK_BORDER_IMAGE_BINDING, image},
        {TSC_LINK_BORDER_IMAGE_ELEMENT, 0},
    };
    for (size_t k = 0; k < (imageBinding < 0 ? 2u : 5u); ++k) {
        tscLINK_PARAM p{};
        std::memcpy(p.value, &params[k].second, 4);
        p.type = 4;
        e.names.push_back(params[k].first);
        e.values.push_back(p);
    }
    return e;
}

constexpr uint32_t kAxisU = 1, kAxisV = 2, kAxesUV = 3, kAxisW = 4;
constexpr uint32_t kBorderLinear = HW_SW_BORDER_FILTER_LINEAR;
const char *kSeparate = "layout(set = 0, binding = 3) uniform texture2D i;\n"
                        "layout(set = 0, binding = 4) uniform sampler s;";
const char *kShadow = "layout(set = 0, binding = 2) uniform sampler2DShadow t;";

struct BorderCase {
    const char *name;
    const char *declaration, *sample;
    std::vector<TscLinkEntry> entries;
    uint32_t stageBit;
    int farSamples; /* samples added (one per rewritten sample, none for gathers) */
    bool changed;
};

class Border : public ::testing::TestWithParam<BorderCase> {};

// Each sample of an entry's texture gets its far sample and the border's
// part, in a module spirv-val accepts; other textures, stages and cubes
// stay as they were.
TEST_P(Border, SamplesOfTheEntrysTextureAreCompleted) {
    const BorderCase &c = GetParam();
    const Applied a = applied(c.declaration, c.sample, c.stageBit, c.entries);
    const std::vector<uint32_t> &original = a.original, &code = a.code;
    EXPECT_EQ(samples(code) - samples(original), c.farSamples);
    EXPECT_EQ(code != original, c.changed);
    EXPECT_TRUE(valid(code));
}

const BorderCase kBorderCases[] = {
    /* The function is copied for its second call (one more sample), and
     * the copy that samples t gets its far sample. */
    {"function_of_two_textures",
     "layout(set = 0, binding = 2) uniform sampler2D t;\n"
     "layout(set = 0, binding = 3) uniform sampler2D u;\n"
     "vec4 f(sampler2D a, vec2 c) { return texture(a, c); }",
     "f(t, p.xy) + f(u, p.yx)",
     {borderEntry(2, borderState(kAxisU))},
     kFragmentBit,
     2,
     true},
    /* Nested: both functions are copied, until each call of f has its
     * own copy (four more samples) and the two that sample t get their
     * far samples. */
    {"nested_functions_of_two_textures",
     "layout(set = 0, binding = 2) uniform sampler2D t;\n"
     "layout(set = 0, binding = 3) uniform sampler2D u;\n"
     "vec4 f(sampler2D a, vec2 c) { return textureLod(a, c, 0.0) * 0.5; }\n"
     "vec4 g(sampler2D b, vec2 c) { return f(b, c.yx) + f(b, c); }",
     "g(t, p.xy) + g(u, p.yx) * vec4(f(u, p.xy).x)",
     {borderEntry(2, borderState(kAxisU))},
     kFragmentBit,
     6,
     true},
    {"gather_of_four_offsets",
     k2D,
     "textureGatherOffsets(t, p.xy, ivec2[4](ivec2(0), ivec2(1, -1), ivec2(2), ivec2(-3, 3)))",
     {borderEntry(2, borderState(kAxesUV))},
     kFragmentBit,
     0,
     true},
    {"unnormalized_linear",
     k2D,
     "textureLod(t, p.xy, 0.0)",
     {borderEntry(2, borderState(kAxisU, kBorderLinear) | hw_sw_border_unnormalized(1))},
     kFragmentBit,
     1,
     true},
    {"nearest",
     k2D,
     "texture(t, p.xy)",
     {borderEntry(2, borderState(kAxisU))},
     kFragmentBit,
     1,
     true},
    {"linear",
     k2D,
     "textureLod(t, p.xy, 0.0)",
     {borderEntry(2, borderState(kAxesUV, kBorderLinear))},
     kFragmentBit,
     1,
     true},
    {"two_samples",
     k2D,
     "texture(t, p.xy) + texture(t, p.yx)",
     {borderEntry(2, borderState(kAxisV, kBorderLinear))},
     kFragmentBit,
     2,
     true},
    {"projective",
     k2D,
     "textureProj(t, p)",
     {borderEntry(2, borderState(kAxesUV, kBorderLinear))},
     kFragmentBit,
     1,
     true},
    {"offset",
     k2D,
     "textureOffset(t, p.xy, ivec2(1, -2))",
     {borderEntry(2, borderState(kAxisU))},
     kFragmentBit,
     1,
     true},
    {"gather",
     k2D,
     "textureGather(t, p.xy, 2)",
     {borderEntry(2, borderState(kAxesUV))},
     kFragmentBit,
     0,
     true},
    {"compare",
     kShadow,
     "vec4(texture(t, vec3(p.xy, 0.5)))",
     {borderEntry(2, borderState(kAxisU, kBorderLinear, true))},
     kFragmentBit,
     1,
     true},
    {"compare_projective",
     kShadow,
     "vec4(textureProj(t, vec4(p.xy, 0.5, 2.0)))",
     {borderEntry(2, borderState(kAxesUV, HW_SW_BORDER_FILTER_NEAREST, true))},
     kFragmentBit,
     1,
     true},
    {"compare_gather",
     kShadow,
     "textureGather(t, p.xy, 0.5)",
     {borderEntry(2, borderState(kAxisV, HW_SW_BORDER_FILTER_NEAREST, true))},
     kFragmentBit,
     0,
     true},
    {"separate",
     kSeparate,
     "texture(sampler2D(i, s), p.xy)",
     {borderEntry(4, borderState(kAxesUV), borderView(), 3)},
     kFragmentBit,
     1,
     true},
    {"separate_other_image",
     kSeparate,
     "texture(sampler2D(i, s), p.xy)",
     {borderEntry(4, borderState(kAxesUV), borderView(), 5)},
     kFragmentBit,
     0,
     false},
    {"three_d_w",
     "layout(set = 0, binding = 2) uniform sampler3D t;",
     "texture(t, p)",
     {borderEntry(2, borderState(kAxisW, kBorderLinear))},
     kFragmentBit,
     1,
     true},
    {"array_layer_not_addressed",
     "layout(set = 0, binding = 2) uniform sampler2DArray t;",
     "texture(t, p)",
     {borderEntry(2, borderState(kAxisW))},
     kFragmentBit,
     0,
     false},
    {"one_d",
     "layout(set = 0, binding = 2) uniform sampler1D t;",
     "texture(t, p.x)",
     {borderEntry(2, borderState(kAxesUV, kBorderLinear))},
     kFragmentBit,
     1,
     true},
    {"through_a_function",
     "layout(set = 0, binding = 2) uniform sampler2D t;\n"
     "vec4 f(sampler2D a, vec2 c) { return texture(a, c); }",
     "f(t, p.xy)",
     {borderEntry(2, borderState(kAxesUV))},
     kFragmentBit,
     1,
     true},
    {"array_element_named",
     "layout(set = 0, binding = 2) uniform sampler2D t[2];",
     "texture(t[1], p.xy) + texture(t[0], p.yx)",
     {borderEntry(2, borderState(kAxisU), borderView(), -1, 1)},
     kFragmentBit,
     1,
     true},
    {"levels_nearest",
     k2D,
     "texture(t, p.xy)",
     {borderEntry(2, borderState(kAxisU), borderView(true))},
     kFragmentBit,
     1,
     true},
    {"cube_ignores_address_modes",
     "layout(set = 0, binding = 2) uniform samplerCube t;",
     "texture(t, p)",
     {borderEntry(2, borderState(kAxesUV | kAxisW))},
     kFragmentBit,
     0,
     false},
    {"other_binding",
     k2D,
     "texture(t, p.xy)",
     {borderEntry(3, borderState(kAxisU))},
     kFragmentBit,
     0,
     false},
    {"other_stage",
     k2D,
     "texture(t, p.xy)",
     {borderEntry(2, borderState(kAxisU))},
     kVertexBit,
     0,
     false},
};

INSTANTIATE_TEST_SUITE_P(Entries, Border, ::testing::ValuesIn(kBorderCases),
                         [](const ::testing::TestParamInfo<BorderCase> &i) {
                             return std::string(i.param.name);
                         });

// What the rewrite does not follow fails the link with a reason and leaves
// the module as it was.
TEST(BorderRefusals, FailWithTheModuleUnchanged) {
    struct Refusal {
        const char *name;
        const char *declaration, *sample;
        TscLinkEntry entry;
    };
    TscLinkEntry noView = borderEntry(2, borderState(kAxisU));
    noView.names.resize(2);
    noView.values.resize(1);
    const char *kArray = "layout(set = 0, binding = 2) uniform sampler2D t[2];";
    const Refusal refusals[] = {
        {"linear_over_levels", k2D, "texture(t, p.xy)",
         borderEntry(2, borderState(kAxisU, kBorderLinear), borderView(true))},
        {"offset_over_levels", k2D, "textureOffset(t, p.xy, ivec2(1, 0))",
         borderEntry(2, borderState(kAxisU), borderView(true))},
        {"mixed_filters", k2D, "texture(t, p.xy)",
         borderEntry(2, borderState(kAxisU, HW_SW_BORDER_FILTER_MIXED))},
        {"indexed_by_a_value_some_clamping", kArray, "texture(t[int(p.z) & 1], p.xy)",
         borderEntry(2, borderState(kAxisU), borderView(), -1, 1)},
        {"without_its_view_word", k2D, "texture(t, p.xy)", noView},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        expectRefused(r.declaration, r.sample, r.entry);
    }
}

// An array indexed by a value whose every element clamps alike is
// completed once for all of them.
TEST(BorderArrays, ElementsAlikeAreCompletedThroughAValue) {
    const Applied a = applied("layout(set = 0, binding = 2) uniform sampler2D t[2];",
                              "texture(t[int(p.z) & 1], p.xy)", kFragmentBit,
                              {borderEntry(2, borderState(kAxisU), borderView(), -1, 0),
                               borderEntry(2, borderState(kAxisU), borderView(), -1, 1)});
    EXPECT_EQ(samples(a.code) - samples(a.original), 1);
    EXPECT_TRUE(valid(a.code));
}

/* The output conversion of a colour attachment kept in two parts: the
 * output location and the function naming the part format. */
TscLinkEntry twoPartEntry(uint32_t location, const char *function) {
    TscLinkEntry e{};
    e.entry.kind = 4;
    e.entry.mode = 1;
    e.entry.arg0 = location;
    e.entry.arg1 = 2;
    e.entry.stageMask = kFragmentBit;
    e.names.push_back(function);
    return e;
}

/* The located outputs of a module: location -> component count and the
 * component's type opcode (OpTypeFloat 22, OpTypeInt 21 with its
 * signedness as 21 + 100 x signed). */
std::map<uint32_t, std::pair<uint32_t, uint32_t>>
locatedOutputs(const std::vector<uint32_t> &code) {
    std::map<uint32_t, uint32_t> location, pointee, components, scalar, varType;
    std::map<uint32_t, uint32_t> kindOf;
    for (size_t i = 5; i < code.size() && (code[i] >> 16) != 0; i += code[i] >> 16) {
        const uint32_t op = code[i] & 0xFFFFu, n = code[i] >> 16;
        const uint32_t *w = &code[i];
        if (op == 71 && n >= 4 && w[2] == 30)
            location[w[1]] = w[3];
        if (op == 22 && n >= 3)
            kindOf[w[1]] = 22;
        if (op == 21 && n >= 4)
            kindOf[w[1]] = 21 + 100 * w[3];
        if (op == 23 && n >= 4) {
            components[w[1]] = w[3];
            scalar[w[1]] = w[2];
        }
        if (op == 32 && n >= 4 && w[2] == 3)
            pointee[w[1]] = w[3];
        if (op == 59 && n >= 4 && w[3] == 3)
            varType[w[2]] = w[1];
    }
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> out;
    for (const auto &v : varType) {
        if (location.count(v.first) == 0 || pointee.count(v.second) == 0)
            continue;
        const uint32_t t = pointee[v.second];
        const bool vector = components.count(t) != 0;
        out[location[v.first]] = {vector ? components[t] : 1u, kindOf[vector ? scalar[t] : t]};
    }
    return out;
}

struct SplitCase {
    const char *name;
    const char *source; /* a fragment program */
    std::vector<TscLinkEntry> entries;
    uint32_t stageBit;
    /* The located outputs after the link: location -> components, type. */
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> outputs;
};

class TwoPartOutputs : public ::testing::TestWithParam<SplitCase> {};

// A two-part output becomes two outputs of half its components each, the
// second right after the first in render order, the other outputs
// numbered after them; the module stays valid (every return writes both
// parts); entries that do not apply leave the module as it was.
TEST_P(TwoPartOutputs, SplitIntoRenderOrder) {
    const SplitCase &c = GetParam();
    const std::vector<uint32_t> original = fragment(c.source);
    ASSERT_FALSE(original.empty());
    std::vector<uint32_t> code = original;
    std::string why;
    ASSERT_TRUE(tsc_applyLinkEntries(code, c.stageBit, c.entries, &why)) << why;
    EXPECT_EQ(locatedOutputs(code), c.outputs);
    if (locatedOutputs(original) == c.outputs) {
        EXPECT_EQ(code, original) << "a module the entries do not touch stays as it was";
    }
    EXPECT_TRUE(valid(code));
}

constexpr uint32_t kF = 22, kU = 21, kI = 121;
const char *kRgba32f = "_outputcvt_R32G32B32A32SFLOAT_2_R32G32SFLOAT";
const char *kRgba32i = "_outputcvt_R32G32B32A32SINT_2_R32G32SINT";

const SplitCase kSplitCases[] = {
    {"whole_output",
     "#version 450\nlayout(location = 0) out vec4 o;\n"
     "void main() { o = vec4(gl_FragCoord.xy, 0.25, 0.5); }\n",
     {twoPartEntry(0, kRgba32f)},
     kFragmentBit,
     {{0, {2, kF}}, {1, {2, kF}}}},
    {"integer_output_before_another",
     "#version 450\nlayout(location = 0) out ivec4 o;\nlayout(location = 1) out vec4 q;\n"
     "void main() { o = ivec4(gl_FragCoord.xyxy); q = vec4(1.0); }\n",
     {twoPartEntry(0, kRgba32i)},
     kFragmentBit,
     {{0, {2, kI}}, {1, {2, kI}}, {2, {4, kF}}}},
    {"after_another",
     "#version 450\nlayout(location = 1) out vec4 o;\nlayout(location = 0) out vec4 q;\n"
     "void main() { o = vec4(gl_FragCoord.xy, 0.25, 0.5); q = vec4(1.0); }\n",
     {twoPartEntry(1, kRgba32f)},
     kFragmentBit,
     {{0, {4, kF}}, {1, {2, kF}}, {2, {2, kF}}}},
    {"parts_of_one_component",
     "#version 450\nlayout(location = 0) out uvec2 o;\n"
     "void main() { o = uvec2(gl_FragCoord.xy); }\n",
     {twoPartEntry(0, "_outputcvt_R32G32UINT_2_R32UINT")},
     kFragmentBit,
     {{0, {1, kU}}, {1, {1, kU}}}},
    {"components_written_one_by_one_with_early_return",
     "#version 450\nlayout(location = 0) out vec4 o;\n"
     "void main() {\n  o.x = 1.0;\n  if (gl_FragCoord.x < 4.0) { o.z = 2.0; return; }\n"
     "  o.yw = gl_FragCoord.xy;\n}\n",
     {twoPartEntry(0, kRgba32f)},
     kFragmentBit,
     {{0, {2, kF}}, {1, {2, kF}}}},
    {"three_components_leave_the_last_undefined",
     "#version 450\nlayout(location = 0) out vec3 o;\n"
     "void main() { o = gl_FragCoord.xyz; }\n",
     {twoPartEntry(0, kRgba32f)},
     kFragmentBit,
     {{0, {2, kF}}, {1, {2, kF}}}},
    {"both_of_two",
     "#version 450\nlayout(location = 0) out vec4 o;\nlayout(location = 1) out ivec4 q;\n"
     "void main() { o = vec4(0.5); q = ivec4(-3); }\n",
     {twoPartEntry(0, kRgba32f), twoPartEntry(1, kRgba32i)},
     kFragmentBit,
     {{0, {2, kF}}, {1, {2, kF}}, {2, {2, kI}}, {3, {2, kI}}}},
    /* Arrays: each element is an output of its own, split where its
     * location is a two-part one, numbered by render order. */
    {"array_after_a_two_part_output",
     "#version 450\nlayout(location = 0) out vec4 o;\nlayout(location = 1) out vec4 a[2];\n"
     "void main() { o = vec4(0.5); a[0] = o; a[1] = o.wzyx; }\n",
     {twoPartEntry(0, kRgba32f)},
     kFragmentBit,
     {{0, {2, kF}}, {1, {2, kF}}, {2, {4, kF}}, {3, {4, kF}}}},
    {"array_of_two_part_outputs",
     "#version 450\nlayout(location = 0) out vec4 a[2];\n"
     "void main() { a[0] = gl_FragCoord; a[1] = gl_FragCoord.yxwz; }\n",
     {twoPartEntry(0, kRgba32f), twoPartEntry(1, kRgba32f)},
     kFragmentBit,
     {{0, {2, kF}}, {1, {2, kF}}, {2, {2, kF}}, {3, {2, kF}}}},
    {"array_of_scalars_one_element_split",
     "#version 450\nlayout(location = 0) out uint a[2];\n"
     "void main() { a = uint[2](uint(gl_FragCoord.x), 7u); }\n",
     {twoPartEntry(1, "_outputcvt_R32G32B32A32UINT_2_R32G32UINT")},
     kFragmentBit,
     {{0, {1, kU}}, {1, {2, kU}}, {2, {2, kU}}}},
    {"location_not_written",
     "#version 450\nlayout(location = 0) out vec4 o;\n"
     "void main() { o = vec4(0.5); }\n",
     {twoPartEntry(3, kRgba32f)},
     kFragmentBit,
     {{0, {4, kF}}}},
    {"other_stage",
     "#version 450\nlayout(location = 0) out vec4 o;\n"
     "void main() { o = vec4(0.5); }\n",
     {twoPartEntry(0, kRgba32f)},
     kVertexBit,
     {{0, {4, kF}}}},
    {"other_conversion",
     "#version 450\nlayout(location = 0) out vec4 o;\n"
     "void main() { o = vec4(0.5); }\n",
     {[] {
         TscLinkEntry e = twoPartEntry(0, "_outputcvt_RGBA16UNORM_TO_RGBA16_UINT");
         e.entry.arg1 = 1;
         return e;
     }()},
     kFragmentBit,
     {{0, {4, kF}}}},
};

INSTANTIATE_TEST_SUITE_P(Entries, TwoPartOutputs, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase> &i) {
                             return std::string(i.param.name);
                         });

// The render order the linked program reports agrees with the module's:
// by location, each second part right after its first.
TEST(TwoPartOutputs, RenderOrderPutsTheSecondPartAfterTheFirst) {
    const std::map<uint32_t, uint32_t> split = {{1, 2}};
    EXPECT_EQ(tsc_renderOrder({2, 1, 0}, split),
              (std::vector<uint32_t>{0, 1, tsc_secondPartLocation(1), 2}));
    EXPECT_EQ(tsc_renderOrder({0}, {}), (std::vector<uint32_t>{0}));
    EXPECT_EQ(tsc_twoPartOutputs({twoPartEntry(2, kRgba32f)}),
              (std::map<uint32_t, uint32_t>{{2, 2}}));
    EXPECT_EQ(tsc_twoPartOutputs({twoPartEntry(0, "_outputcvt_R32G32UINT_2_R32UINT")}),
              (std::map<uint32_t, uint32_t>{{0, 1}}));
}

// Outputs it cannot split beside fail the link and leave the module as it
// was: an array whose length is a specialisation constant, a two-part
// output sharing its location.
TEST(TwoPartOutputs, RefusalsLeaveTheModule) {
    const char *sources[] = {
        "#version 450\nlayout(constant_id = 0) const int n = 2;\n"
        "layout(location = 0) out vec4 o;\nlayout(location = 1) out vec4 a[n];\n"
        "void main() { o = vec4(0.5); a[0] = o; a[1] = o; }\n",
        "#version 450\nlayout(location = 0, component = 0) out vec2 o;\n"
        "layout(location = 0, component = 2) out vec2 q;\n"
        "void main() { o = vec2(0.5); q = o; }\n",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        const std::vector<uint32_t> original = fragment(source);
        ASSERT_FALSE(original.empty());
        std::vector<uint32_t> code = original;
        std::string why;
        EXPECT_FALSE(tsc_applyLinkEntries(code, kFragmentBit, {twoPartEntry(0, kRgba32f)}, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(code, original);
    }
}

/* What a module does with storage images: the image formats of its
 * storage image types (buffers apart), the bindings of its variables, and
 * its image reads and writes. */
struct ImageUse {
    std::multiset<uint32_t> formats, bufferFormats;
    std::set<uint32_t> bindings;
    int reads = 0, writes = 0;
};
ImageUse imageUse(const std::vector<uint32_t> &code) {
    constexpr uint32_t kOpTypeImage = 25, kOpImageRead = 98, kOpImageWrite = 99, kOpDecorate = 71;
    constexpr uint32_t kBinding = 33, kDimBuffer = 5;
    ImageUse u;
    for (size_t i = 5; i < code.size() && (code[i] >> 16) != 0; i += code[i] >> 16) {
        const uint32_t op = code[i] & 0xFFFFu, n = code[i] >> 16;
        const uint32_t *w = &code[i];
        if (op == kOpTypeImage && n >= 9 && w[7] == 2)
            (w[3] == kDimBuffer ? u.bufferFormats : u.formats).insert(w[8]);
        if (op == kOpDecorate && n >= 4 && w[2] == kBinding)
            u.bindings.insert(w[3]);
        u.reads += op == kOpImageRead;
        u.writes += op == kOpImageWrite;
    }
    return u;
}

struct ImageSplitCase {
    const char *name;
    const char *source, *stage, *env;
    /* After the split: storage image formats (SPIR-V: Rgba32f 1, Rg32f 6,
     * Rgba32i 21, Rg32i 25, Rgba32ui 30, Rg32ui 35, Rgba8 4), the
     * bindings, and the reads and writes added. */
    std::multiset<uint32_t> formats;
    std::set<uint32_t> bindings;
    int readsAdded, writesAdded;
};

class TwoPartImages : public ::testing::TestWithParam<ImageSplitCase> {};

// Storage images of 128-bit formats take the part format, a second
// variable at the second part's binding, and a read and a write of it
// beside each of theirs; the module stays valid; modules without them, and
// texel buffers of those formats (kept whole), stay as they were.
TEST_P(TwoPartImages, ReadAndWriteBothParts) {
    const ImageSplitCase &c = GetParam();
    const std::vector<uint32_t> original = fragment(c.source, c.stage, c.env);
    ASSERT_FALSE(original.empty());
    std::vector<uint32_t> code = original;
    std::string why;
    ASSERT_TRUE(tsc_splitTwoPartImages(code, &why)) << why;
    const ImageUse before = imageUse(original), after = imageUse(code);
    EXPECT_EQ(after.formats, c.formats);
    EXPECT_EQ(after.bufferFormats, before.bufferFormats);
    EXPECT_EQ(after.bindings, c.bindings);
    EXPECT_EQ(after.reads - before.reads, c.readsAdded);
    EXPECT_EQ(after.writes - before.writes, c.writesAdded);
    if (c.readsAdded == 0 && c.writesAdded == 0 && after.bindings == before.bindings) {
        EXPECT_EQ(code, original) << "a module without such images stays as it was";
    }
    EXPECT_TRUE(valid(code, c.env));
}

constexpr uint32_t kSecond = TSC_SECOND_PART_BINDINGS;

const ImageSplitCase kImageSplitCases[] = {
    {"load_and_store",
     "#version 450\nlayout(local_size_x = 4, local_size_y = 4) in;\n"
     "layout(binding = 0, rgba32f) uniform readonly image2D a;\n"
     "layout(binding = 1, rgba32f) uniform writeonly image2D b;\n"
     "void main() { ivec2 i = ivec2(gl_GlobalInvocationID.xy);\n"
     "  imageStore(b, i, imageLoad(a, i).wzyx); }\n",
     ".comp",
     "vulkan1.1",
     {6},
     {0, 1, kSecond, kSecond + 1},
     1,
     1},
    {"integer_arrays_in_another_set_spirv_1_5",
     "#version 450\nlayout(local_size_x = 4, local_size_y = 4) in;\n"
     "layout(set = 1, binding = 2, rgba32ui) uniform uimage2D a[2];\n"
     "layout(set = 1, binding = 3, rgba32i) uniform iimage2DArray b;\n"
     "void main() { ivec2 i = ivec2(gl_GlobalInvocationID.xy);\n"
     "  uvec4 t = imageLoad(a[i.x & 1], i);\n"
     "  imageStore(a[1], i, t + 1u);\n"
     "  imageStore(b, ivec3(i, 1), ivec4(t) - imageLoad(b, ivec3(i, 0))); }\n",
     ".comp",
     "vulkan1.2",
     {35, 25},
     {2, 3, kSecond + 2, kSecond + 3},
     2,
     2},
    {"fragment_beside_an_rgba8_image_and_a_texel_buffer",
     "#version 450\nlayout(location = 0) out vec4 o;\n"
     "layout(binding = 0, rgba32f) uniform readonly image2D a;\n"
     "layout(binding = 1, rgba8) uniform readonly image2D b;\n"
     "layout(binding = 2, rgba32f) uniform readonly imageBuffer c;\n"
     "void main() { ivec2 i = ivec2(gl_FragCoord.xy);\n"
     "  o = imageLoad(a, i) + imageLoad(b, i) + imageLoad(c, i.x); }\n",
     ".frag",
     "vulkan1.1",
     {6, 4},
     {0, 1, 2, kSecond},
     1,
     0},
    {"binding_of_a_flattened_set",
     "#version 450\nlayout(local_size_x = 4) in;\n"
     "layout(binding = 1025, rgba32ui) uniform uimage2D a;\n"
     "void main() { imageStore(a, ivec2(1), imageLoad(a, ivec2(0))); }\n",
     ".comp",
     "vulkan1.1",
     {35},
     {1025, 1025 + kSecond},
     1,
     1},
    {"none_of_those_formats",
     "#version 450\nlayout(location = 0) out vec4 o;\n"
     "layout(binding = 1, rgba8) uniform readonly image2D b;\n"
     "layout(binding = 2, rgba32f) uniform readonly imageBuffer c;\n"
     "void main() { o = imageLoad(b, ivec2(gl_FragCoord.xy)) + imageLoad(c, 3); }\n",
     ".frag",
     "vulkan1.1",
     {4},
     {1, 2},
     0,
     0},
};

INSTANTIATE_TEST_SUITE_P(Programs, TwoPartImages, ::testing::ValuesIn(kImageSplitCases),
                         [](const ::testing::TestParamInfo<ImageSplitCase> &i) {
                             return std::string(i.param.name);
                         });

// What cannot be split fails with a reason and leaves the module: a
// binding without room for its second part, a malformed module.
TEST(TwoPartImages, RefusalsLeaveTheModule) {
    std::vector<uint32_t> junk = {0x12345678u, 1, 2, 3, 4, 5};
    std::string junkWhy;
    EXPECT_FALSE(tsc_splitTwoPartImages(junk, &junkWhy));
    const char *sources[] = {
        "#version 450\nlayout(local_size_x = 4) in;\n"
        "layout(binding = 600, rgba32ui) uniform uimage2D a;\n"
        "void main() { imageStore(a, ivec2(1), imageLoad(a, ivec2(0))); }\n",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        const std::vector<uint32_t> original = fragment(source, ".comp");
        ASSERT_FALSE(original.empty());
        std::vector<uint32_t> code = original;
        std::string why;
        EXPECT_FALSE(tsc_splitTwoPartImages(code, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(code, original);
    }
}

/* The texel fetch of packed unsigned floats for a binding's element. */
TscLinkEntry packedFetchEntry(uint32_t set, uint32_t binding, uint32_t element,
                              const char *function = TSC_LINK_TEXLD_B10G11R11) {
    return textureEntry(function, set, binding, element);
}

/* The sampled type of the image of each buffer sampler variable by its
 * binding decoration: 'f' float, 'u' unsigned. */
std::map<uint32_t, char> bufferSamplerKinds(const std::vector<uint32_t> &code) {
    std::vector<TscInstruction> list;
    std::string why;
    std::map<uint32_t, char> out;
    if (!tsc_instructionsOf(code, &list, &why))
        return out;
    std::map<uint32_t, const uint32_t *> types;
    std::map<uint32_t, uint32_t> binding;
    for (const TscInstruction &in : list) {
        const uint32_t *w = &code[in.at];
        if (in.op >= 20 && in.op <= 32)
            types[w[1]] = w;
        if (in.op == 71 && in.count >= 4 && w[2] == 33)
            binding[w[1]] = w[3];
    }
    auto of = [&](uint32_t id) { return types.count(id) != 0 ? types[id] : nullptr; };
    for (const TscInstruction &in : list) {
        const uint32_t *w = &code[in.at];
        if (in.op != 59 || binding.count(w[2]) == 0 || of(w[1]) == nullptr)
            continue;
        const uint32_t *t = of(of(w[1])[3]);
        if (t != nullptr && (t[0] & 0xFFFFu) == 28)
            t = of(t[2]);
        if (t == nullptr || (t[0] & 0xFFFFu) != 27 || of(t[2]) == nullptr)
            continue;
        const uint32_t *image = of(t[2]);
        if (image[3] == 5 && of(image[2]) != nullptr)
            out[binding[w[2]]] = (of(image[2])[0] & 0xFFFFu) == 22 ? 'f' : 'u';
    }
    return out;
}

// The texel fetches of a buffer sampler holding packed unsigned floats read
// it as unsigned integers and unpack them: the named bindings (sets renamed
// as the shader core keeps them) become unsigned, the others stay float,
// and the module stays valid.
TEST(PackedTexelFetch, NamedBindingsReadUnsignedWords) {
    struct Case {
        const char *declaration, *sample;
        std::vector<TscLinkEntry> entries;
        std::map<uint32_t, char> kinds; /* binding decoration -> sampled type */
    };
    const char *two = "layout(set = 0, binding = 1) uniform samplerBuffer a;\n"
                      "layout(set = 1, binding = 2) uniform samplerBuffer b;";
    const Case cases[] = {
        {two,
         "texelFetch(a, 2) + texelFetch(b, 3)",
         {packedFetchEntry(0, 1, 0)},
         {{1, 'u'}, {1026, 'f'}}},
        {two,
         "texelFetch(a, 2) * texelFetch(b, 3).x + texelFetch(b, 1)",
         {packedFetchEntry(1, 2, 0, TSC_LINK_TEXLDU_B10G11R11)},
         {{1, 'f'}, {1026, 'u'}}},
        {two,
         "texelFetch(a, 2) + texelFetch(b, 3)",
         {packedFetchEntry(0, 1, 0), packedFetchEntry(1, 2, 0)},
         {{1, 'u'}, {1026, 'u'}}},
        {"layout(set = 0, binding = 4) uniform samplerBuffer c[2];",
         "texelFetch(c[0], 2) + texelFetch(c[1], int(gl_FragCoord.x))",
         {packedFetchEntry(0, 4, 0), packedFetchEntry(0, 4, 1)},
         {{4, 'u'}}},
        /* Passed to functions (defined before and after their callers):
         * their parameters become unsigned too. */
        {"layout(set = 0, binding = 1) uniform samplerBuffer a;\n"
         "vec4 twice(samplerBuffer s, int i) { return texelFetch(s, i) * 2.0; }\n"
         "vec4 read(samplerBuffer s, int i);",
         "read(a, 2) + twice(a, 1)",
         {packedFetchEntry(0, 1, 0)},
         {{1, 'u'}}},
        /* An entry of another stage, or of a binding not declared, changes
         * nothing. */
        {two,
         "texelFetch(a, 2)",
         {[] {
             TscLinkEntry e = packedFetchEntry(0, 1, 0);
             e.entry.stageMask = kVertexBit;
             return e;
         }()},
         {{1, 'f'}, {1026, 'f'}}},
        {two,
         "texelFetch(a, 2) + texelFetch(b, 0)",
         {packedFetchEntry(0, 9, 0)},
         {{1, 'f'}, {1026, 'f'}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sample);
        /* A function declared ahead is defined after main. */
        const std::string after = std::strstr(c.declaration, "vec4 read(") != nullptr
                                      ? "vec4 read(samplerBuffer s, int i) { return "
                                        "twice(s, i) + texelFetch(s, i + 1); }\n"
                                      : "";
        std::vector<uint32_t> code = fragment(program(c.declaration, c.sample) + after);
        ASSERT_FALSE(code.empty());
        ASSERT_EQ(kal_shader_core_flatten_sets(code.data(), code.size() * 4), KAL_SC_OK);
        std::string why;
        ASSERT_TRUE(tsc_applyLinkEntries(code, kFragmentBit, c.entries, &why)) << why;
        EXPECT_TRUE(valid(code));
        EXPECT_EQ(bufferSamplerKinds(code), c.kinds);
    }
}

// What the rewrite cannot follow fails the link with the module unchanged:
// an array only some of whose elements are packed, a function that reads
// a packed buffer sampler and another one through one parameter.
TEST(PackedTexelFetch, RefusalsLeaveTheModule) {
    struct Refusal {
        const char *declaration, *sample;
    };
    const Refusal refusals[] = {
        {"layout(set = 0, binding = 4) uniform samplerBuffer c[2];",
         "texelFetch(c[0], 2) + texelFetch(c[1], 1)"},
        {"layout(set = 0, binding = 4) uniform samplerBuffer c;\n"
         "layout(set = 0, binding = 5) uniform samplerBuffer d;\n"
         "vec4 read(samplerBuffer s, int i) { return texelFetch(s, i); }",
         "read(c, 2) + read(d, 1)"},
    };
    for (const Refusal &r : refusals)
        expectRefused(program(r.declaration, r.sample), packedFetchEntry(0, 4, 0));
}

// The usage word of each binding says how the program samples it.
TEST(BindingUsage, EachSamplingKindIsReported) {
    struct UsageCase {
        const char *declaration, *sample;
        struct Expected {
            uint32_t set, binding, usage;
        };
        std::vector<Expected> expected;
        bool flattened = false;
    };
    const UsageCase cases[] = {
        {k2D, "texture(t, p.xy)", {{0, 2, HW_TEXTURE_USAGE_SAMPLE__MASK}}},
        {k2D,
         "textureGrad(t, p.xy, vec2(0.1), vec2(0.1))",
         {{0, 2, HW_TEXTURE_USAGE_SAMPLE__MASK | HW_TEXTURE_USAGE_SAMPLE_GRADIENTS__MASK}}},
        {k2D, "textureGather(t, p.xy)", {{0, 2, HW_TEXTURE_USAGE_GATHER_SAMPLES__MASK}}},
        {"layout(set = 0, binding = 2) uniform sampler2DShadow t;",
         "vec4(texture(t, vec3(p.xy, 0.5)))",
         {{0, 2, HW_TEXTURE_USAGE_SAMPLE_COMPARE__MASK}}},
        {"layout(set = 0, binding = 2) uniform sampler2DShadow t;",
         "textureGather(t, p.xy, 0.5)",
         {{0, 2, HW_TEXTURE_USAGE_GATHER_COMPARE_SAMPLES__MASK}}},
        {"layout(set = 0, binding = 3) uniform texture2D i;\n"
         "layout(set = 0, binding = 4) uniform sampler s;",
         "texture(sampler2D(i, s), p.xy)",
         {{0, 3, HW_TEXTURE_USAGE_SAMPLE__MASK}, {0, 4, HW_TEXTURE_USAGE_SAMPLE__MASK}}},
        {"layout(set = 0, binding = 2) uniform sampler2D t;\n"
         "layout(set = 1, binding = 0) uniform sampler2D u;",
         "texture(t, p.xy) + textureGather(u, p.xy)",
         {{0, 2, HW_TEXTURE_USAGE_SAMPLE__MASK}, {1, 0, HW_TEXTURE_USAGE_GATHER_SAMPLES__MASK}}},
        /* Texel fetches from texel buffers and from images (whose wide
         * formats' two parts must both be bound), in the module as the
         * shader core keeps it: sets renamed into set 0. */
        {"layout(set = 1, binding = 5) uniform samplerBuffer b;\n"
         "layout(set = 0, binding = 2) uniform sampler2D t;",
         "texelFetch(b, 3) + texelFetch(t, ivec2(1), 0)",
         {{1, 5, HW_TEXTURE_USAGE_TEXEL_FETCH__MASK}, {0, 2, HW_TEXTURE_USAGE_IMAGE_FETCH__MASK}},
         true},
    };
    for (const UsageCase &c : cases) {
        SCOPED_TRACE(c.sample);
        std::vector<uint32_t> code = fragment(program(c.declaration, c.sample));
        ASSERT_FALSE(code.empty());
        if (c.flattened) {
            ASSERT_EQ(kal_shader_core_flatten_sets(code.data(), code.size() * 4), KAL_SC_OK);
        }
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> usage;
        tsc_bindingUsage(code, &usage);
        for (const auto &e : c.expected) {
            const auto it = usage.find({e.set, e.binding});
            ASSERT_NE(it, usage.end()) << "set " << e.set << " binding " << e.binding;
            EXPECT_EQ(it->second, e.usage) << "set " << e.set << " binding " << e.binding;
        }
        EXPECT_EQ(usage.size(), c.expected.size());
    }
}

} // namespace

namespace {

/* The Y'CbCr sampling function's entry for binding 2 of set 0: model and
 * range, then the components' bit depth. */
TscLinkEntry ycbcrEntry(uint32_t model, uint32_t range, uint32_t depth = 8,
                        uint32_t order = HW_SW_YCBCR_COMPONENTS_ORDER_IDENTITY) {
    TscLinkEntry e{};
    e.entry.arg1 = 2;
    e.entry.stageMask = kFragmentBit;
    e.names = {TSC_LINK_YCBCR_NEAREST, "extraParam0", "extraParam1"};
    const uint32_t words[2][4] = {{model, range, 0x322, 0},
                                  {depth, 0, 0, hw_sw_ycbcr_components_order(order)}};
    for (const auto &w : words) {
        tscLINK_PARAM p{};
        std::memcpy(p.value, w, sizeof w);
        e.values.push_back(p);
    }
    return e;
}

/* OpMatrixTimesVector instructions in the module. */
int matrixProducts(const std::vector<uint32_t> &code) {
    int n = 0;
    for (size_t i = 5; i < code.size() && (code[i] >> 16) != 0; i += code[i] >> 16)
        n += (code[i] & 0xFFFFu) == 145u ? 1 : 0;
    return n;
}

} // namespace

// Each sample of a converted binding, in main or in a function the sampler
// is passed to, goes through one matrix; the module stays valid; the
// RGB_IDENTITY model and other bindings are left alone.
TEST(YcbcrConversion, EachSampleOfTheBindingIsConverted) {
    const std::string source =
        program("layout(set = 0, binding = 2) uniform sampler2D t;\n"
                "layout(set = 0, binding = 3) uniform sampler2D u;\n"
                "vec4 read(sampler2D s, vec2 at) { return textureLod(s, at, 0.0); }",
                "texture(t, p.xy) + read(t, p.yx) + texture(u, p.xy)");
    const std::vector<uint32_t> original = fragment(source);
    ASSERT_FALSE(original.empty());
    std::vector<uint32_t> code = original;
    std::string why;
    ASSERT_TRUE(tsc_applyLinkEntries(code, kFragmentBit, {ycbcrEntry(2, 1)}, &why)) << why;
    EXPECT_EQ(matrixProducts(code), 2);
    EXPECT_TRUE(valid(code));
    code = original;
    ASSERT_TRUE(tsc_applyLinkEntries(code, kFragmentBit, {ycbcrEntry(0, 0)}, &why)) << why;
    EXPECT_EQ(code, original);
}

TEST(YcbcrConversion, RefusalsLeaveTheModule) {
    struct Refusal {
        const char *sample;
        TscLinkEntry entry;
    };
    TscLinkEntry noParams = ycbcrEntry(2, 1);
    noParams.names.resize(1);
    noParams.values.clear();
    const Refusal refusals[] = {
        {"texture(t, p.xy)", ycbcrEntry(5, 0)},    /* an external format's words */
        {"texture(t, p.xy)", ycbcrEntry(2, 1, 0)}, /* no bit depth */
        {"texture(t, p.xy)", noParams},
        {"texelFetch(t, ivec2(p.xy), 0)", ycbcrEntry(3, 0)},
        {"textureGather(t, p.xy)", ycbcrEntry(3, 0)},
        /* a component swizzle other than its own order or red and blue exchanged */
        {"texture(t, p.xy)", ycbcrEntry(2, 1, 8, HW_SW_YCBCR_COMPONENTS_ORDER_OTHER)},
        {"texture(t, p.xy)", ycbcrEntry(0, 0, 8, HW_SW_YCBCR_COMPONENTS_ORDER_OTHER)},
    };
    for (const Refusal &r : refusals)
        expectRefused(program(k2D, r.sample), r.entry);
}

namespace {

// The editing toolkit under the rewrites: a type or constant the module
// declares is found, one it lacks is added once before the first function
// with a new id; the edited module is whole (spirv-val) and passes the
// check; an edit that breaks the module is refused by the check, with the
// validator's message, and leaves the output as it was.
TEST(SpirvEdit, FindsOrAddsTypesAndConstantsAndChecksWhatLeaves) {
    kal_shader_core_testctl_set_validation(1);
    const std::vector<uint32_t> code = fragment(program(k2D, "texture(t, p.xy)"));
    ASSERT_FALSE(code.empty());
    TscSpirvEdit edit;
    std::string why;
    ASSERT_TRUE(edit.open(code, &why)) << why;
    const uint32_t bound = code[kTscSpvBoundWord];
    const uint32_t f32 = edit.typeOf(spv::OpTypeFloat, {32});
    EXPECT_LT(f32, bound) << "the module's own float type";
    const uint32_t i32 = edit.typeOf(spv::OpTypeInt, {32, 1});
    const uint32_t ivec3 = edit.typeOf(spv::OpTypeVector, {i32, 3});
    EXPECT_EQ(edit.typeOf(spv::OpTypeVector, {i32, 3}), ivec3) << "added once";
    const uint32_t seven = edit.constantOf(i32, 7);
    EXPECT_EQ(edit.constantOf(i32, 7), seven);
    EXPECT_NE(edit.constantOf(i32, 8), seven);
    std::vector<uint32_t> out;
    ASSERT_TRUE(edit.finish(&out, &why)) << why;
    EXPECT_TRUE(valid(out));
    /* One id for each thing added: the vector, the two constants and the
     * integer type unless the module had it. */
    EXPECT_EQ(out[kTscSpvBoundWord], bound + 3 + (i32 >= bound ? 1u : 0u));

    /* A constant of a type the module never declares. */
    TscSpirvEdit broken;
    ASSERT_TRUE(broken.open(code, &why));
    broken.constantOf(broken.newId(), 1);
    std::vector<uint32_t> kept{1, 2, 3};
    EXPECT_FALSE(broken.finish(&kept, &why));
    EXPECT_NE(why.find("the linked module is invalid"), std::string::npos) << why;
    EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 3}));
}

} // namespace
