// 1D and 1D-array textures read in every program stage, judged by lavapipe
// through one loader under the validation layer: each case runs the same
// SPIR-V on both devices, every invocation of the stage under test reading
// the texture at a point of its own (sampled with gradients, offsets,
// projectively, at levels, fetched, fetched out of bounds under robust
// image access) and storing what it read to a storage buffer; the two
// buffers must agree byte for byte. The textures are combined image
// samplers (also with immutable samplers), separate images and samplers,
// views of a base level above 0 and of one texel, read in main or in a
// function they are passed to. A case runs in a child process of its own,
// so a program that ends the process fails its case, not the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "loader_child.h"
#include "loader_judge_fixture.h"

namespace {

using icdtest::Gpu;

/* Invocations of the stage under test: one reading point each. */
constexpr uint32_t kPoints = 16;

// The stage decides more than the GLSL: SetUp() picks the device features to check from it, and
// run() the bind point, the draw and the framebuffer width.
enum class Stage { Vertex, TessControl, Geometry, Fragment, Compute };

/* How the texture reaches the program. */
enum class Binding { Combined, Immutable, Separate };

// Rows of kCases fill this struct by position, so a field added or moved here shifts the values of
// every row. The fields have to agree among themselves: the text in read must suit the array flag
// and the format, since nothing checks it before the GLSL is compiled.
struct Case {
    const char *name;
    Stage stage;
    Binding binding;
    bool array; /* a 1D array (3 layers), else 1D */
    VkFormat format;
    // The width also scales the reading points in coord() and seeds the random texels.
    uint32_t width, levels;
    // Levels of the image, counted from its own level 0. baseLevel + viewLevels must not pass
    // levels: with 3 levels, a view of 2 levels from level 1 ends exactly at the last one.
    uint32_t baseLevel, viewLevels; /* the view's levels */
    // Used for magnification and minification alike. The rows with integer formats keep to
    // nearest, as Vulkan has no linear filtering of integer texels.
    VkFilter filter;
    VkSamplerMipmapMode mipmap;
    VkSamplerAddressMode address;
    // A robust row must use the very fetch that outOfBounds() models, because judge() decides by
    // that function which points may differ from lavapipe.
    bool robust; /* robustImageAccess on both devices */
    /* The GLSL that reads: an expression of the point i (int) and the
     * normalised coordinate x (float) that is a vec4, ivec4 or uvec4;
     * "tex" names the texture (sampler1D(img, smp) when separate). */
    const char *read;
    /* Read in a function the texture is passed to. */
    bool function;
};

// The reading expressions have this count written into them as i % 3, and the robust ones step one
// layer past each end of it, so the two change together.
constexpr uint32_t kLayers = 3;

// Selects the u-prefixed GLSL types. An integer format used in a new row has to be added here, or
// the program would declare a float sampler over an integer view.
bool integerFormat(VkFormat f) {
    return f == VK_FORMAT_R8G8B8A8_UINT || f == VK_FORMAT_R32G32B32A32_UINT;
}
// Lays out the staging buffer, so it must be exact: every format but the 128-bit one counts as 4
// bytes. A format of another size needs its own answer here.
uint32_t texelBytes(VkFormat f) {
    return f == VK_FORMAT_R32G32B32A32_UINT ? 16u : 4u;
}

/* The GLSL type of the texture of the case. */
std::string samplerType(const Case &c) {
    // An RGBA8 UINT array gives usampler1DArray, a plain UNORM texture sampler1D.
    return std::string(integerFormat(c.format) ? "usampler1D" : "sampler1D") +
           (c.array ? "Array" : "");
}

// Builds what comes before main() in the stage under test. The binding numbers (0 texture, 1
// separate sampler, 2 output) are repeated in run(), which must match. Reading points lie one
// texel of level 0 apart, each 0.3 into its texel and so clear of the borders where nearest
// filtering could go either way: at width 8, point 0 reads x = -4.7 / 8 = -0.5875, point 5 reads
// 0.0375 and point 15 reads 10.3 / 8 = 1.2875.
std::string declarations(const Case &c) {
    std::ostringstream s;
    const std::string prefix = integerFormat(c.format) ? "u" : "";
    const std::string dim = std::string("1D") + (c.array ? "Array" : "");
    // The macro lets the same read text serve separate and combined textures. It replaces every
    // later use of the word tex, parameter names included, so a row cannot join Separate with
    // function; no row does.
    if (c.binding == Binding::Separate)
        s << "layout(set = 0, binding = 0) uniform " << prefix << "texture" << dim << " img;\n"
          << "layout(set = 0, binding = 1) uniform sampler smp;\n"
          << "#define tex " << samplerType(c) << "(img, smp)\n";
    else
        s << "layout(set = 0, binding = 0) uniform " << samplerType(c) << " tex;\n";
    // The overloads of bits() turn any of the three result types into a uvec4 without losing a
    // bit, so the buffers can be compared exactly and a float result is not rounded on the way.
    s << "layout(set = 0, binding = 2, std430) buffer Out { uvec4 o[]; };\n"
      << "uvec4 bits(vec4 v) { return floatBitsToUint(v); }\n"
      << "uvec4 bits(uvec4 v) { return v; }\n"
      << "uvec4 bits(ivec4 v) { return uvec4(v); }\n";
    /* A texel centre and 0.3 texel, from well before 0 to past 1. */
    s << "float coord(int i) { return (float(i) - 5.0 + 0.3) / " << c.width << ".0; }\n";
    // The parameters are named tex, i and x, the names the read text uses, so one text works here
    // and inline in main(). The function follows bits() in the source because GLSL wants a
    // function declared before it is called.
    if (c.function)
        /* The combined texture passed as a parameter, of the global's name. */
        s << "uvec4 readAt(" << samplerType(c) << " tex, int i, float x) {\n"
          << "  return bits(" << c.read << ");\n}\n";
    return s.str();
}

/* The statement storing point i's read. */
std::string store(const Case &c) {
    // Relies on the int i that each main() declares beforehand. The inline form has its own braces
    // so that x stays local to the statement.
    return c.function ? "o[i] = readAt(tex, i, coord(i));\n"
                      : std::string("{ float x = coord(i); o[i] = bits(") + c.read + "); }\n";
}

/* The programs of the case: the stage under test stores, the others pass
 * a point through. */
struct Programs {
    // An empty string means the pipeline has no such program; run() then passes a null module for
    // it.
    std::string vertex, control, evaluation, geometry, fragment, compute;
};

// Each main() derives i from a built-in that runs through 0 to 15 under the draw or dispatch that
// run() records, so the index source here and the vertex, patch or group count there belong
// together.
Programs programsOf(const Case &c) {
    // The #version line has to come first in a GLSL source, so it is put before the declarations
    // here, and each helper program carries its own.
    const std::string head = "#version 450\n" + declarations(c);
    Programs p;
    // Every vertex lands on the same spot. What matters is the number of primitives reaching the
    // next stage, not where they are drawn.
    const char *kPointVertex = "#version 450\n"
                               "void main() {\n"
                               "  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
                               "  gl_PointSize = 1.0;\n"
                               "}\n";
    // The pass has no attachments, so the fragment program has nothing to write.
    const char *kNoFragment = "#version 450\nvoid main() {}\n";
    switch (c.stage) {
    // The draw starts at vertex 0 and has kPoints vertices, so gl_VertexIndex is the point. A
    // vertex program may run more than once for a vertex; a repeat stores the same value in the
    // same element. Point size is written because the vertices are drawn as a point list.
    case Stage::Vertex:
        p.vertex = head + "void main() {\n  int i = gl_VertexIndex;\n  " + store(c) +
                   "  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n  gl_PointSize = 1.0;\n}\n";
        p.fragment = kNoFragment;
        break;
    // With one control point to a patch, 16 vertices make 16 patches, and gl_PrimitiveID numbers
    // them 0 to 15. An output patch of one vertex gives one invocation per patch, so each element
    // has one writer.
    case Stage::TessControl:
        p.vertex = kPointVertex;
        p.control = head +
                    "layout(vertices = 1) out;\n"
                    "void main() {\n  int i = gl_PrimitiveID;\n  " +
                    store(c) +
                    "  gl_out[gl_InvocationID].gl_Position = gl_in[0].gl_Position;\n"
                    "  gl_TessLevelOuter[0] = 1.0;\n  gl_TessLevelOuter[1] = 1.0;\n}\n";
        // Isolines take just two outer levels, the number of lines and the segments in each, which
        // are the two the control program sets.
        p.evaluation = "#version 450\n"
                       "layout(isolines) in;\n"
                       "void main() { gl_Position = gl_in[0].gl_Position; }\n";
        p.fragment = kNoFragment;
        break;
    // In a point list each vertex is a primitive, so gl_PrimitiveIDIn runs from 0 to 15 over the
    // draw.
    case Stage::Geometry:
        p.vertex = kPointVertex;
        p.geometry = head +
                     "layout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                     "void main() {\n  int i = gl_PrimitiveIDIn;\n  " +
                     store(c) + "  gl_Position = gl_in[0].gl_Position;\n  EmitVertex();\n}\n";
        p.fragment = kNoFragment;
        break;
    // The vertex program is left empty because run() brings its own triangle covering the target.
    // Pixel centres lie at half coordinates, so the conversion to int gives the column: pixel 3
    // has x = 3.5 and becomes point 3.
    case Stage::Fragment:
        p.fragment = head + "void main() {\n  int i = int(gl_FragCoord.x);\n  " + store(c) + "}\n";
        break;
    // The workgroup is as large as the number of points, so a dispatch of a single group covers
    // them all.
    case Stage::Compute:
        p.compute = head + "layout(local_size_x = " + std::to_string(kPoints) +
                    ") in;\n"
                    "void main() {\n  int i = int(gl_LocalInvocationID.x);\n  " +
                    store(c) + "}\n";
        break;
    }
    return p;
}

constexpr VkFormat kRgba8 = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat kRgba8ui = VK_FORMAT_R8G8B8A8_UINT;
constexpr VkFormat kRgba32ui = VK_FORMAT_R32G32B32A32_UINT;
constexpr VkFilter kNearest = VK_FILTER_NEAREST;
constexpr VkFilter kLinear = VK_FILTER_LINEAR;
constexpr VkSamplerMipmapMode kMipNearest = VK_SAMPLER_MIPMAP_MODE_NEAREST;
constexpr VkSamplerAddressMode kRepeat = VK_SAMPLER_ADDRESS_MODE_REPEAT;
constexpr VkSamplerAddressMode kMirror = VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
constexpr VkSamplerAddressMode kEdge = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;

// Widths and offsets are chosen together. The offset fetches stay inside 8 texels: i % 6 is at
// most 5, plus an offset of 2 gives 7. The projective reads divide back to x, as in x * 2.0 / 2.0.
// In the gradient rows, point 15 has a gradient of 0.75, 6 texels of level 0; log2 of 6 is about
// 2.58, so nearest mip selection takes level 3, the last one, while point 0 stays at level 0.
const Case kCases[] = {
    /* Gradients pick the level: the x gradient grows with the point. */
    {"grad_fragment", Stage::Fragment, Binding::Combined, false, kRgba8, 8, 4, 0, 4, kNearest,
     kMipNearest, kRepeat, false, "textureGrad(tex, x, 0.05 * float(i), 0.02)", false},
    {"grad_compute_function", Stage::Compute, Binding::Combined, false, kRgba8, 8, 4, 0, 4,
     kNearest, kMipNearest, kRepeat, false, "textureGrad(tex, x, 0.05 * float(i), 0.02)", true},
    /* Fetches with an offset from the layers of an array. */
    {"fetch_offset_array_vertex", Stage::Vertex, Binding::Combined, true, kRgba8, 8, 1, 0, 1,
     kNearest, kMipNearest, kRepeat, false, "texelFetchOffset(tex, ivec2(i % 6, i % 3), 0, 1)",
     false},
    {"fetch_offset_array_fragment", Stage::Fragment, Binding::Combined, true, kRgba8ui, 8, 1, 0, 1,
     kNearest, kMipNearest, kRepeat, false, "texelFetchOffset(tex, ivec2(i % 6, i % 3), 0, 2)",
     false},
    /* Integer textures with mirrored wrap: projective, offset and
     * projective at a level with an offset. */
    {"proj_offset_mirror_uint_fragment", Stage::Fragment, Binding::Combined, false, kRgba8ui, 8, 1,
     0, 1, kNearest, kMipNearest, kMirror, false, "textureProjOffset(tex, vec2(x * 2.0, 2.0), 1)",
     false},
    {"offset_mirror_uint_compute", Stage::Compute, Binding::Combined, false, kRgba8ui, 8, 1, 0, 1,
     kNearest, kMipNearest, kMirror, false, "textureOffset(tex, x, -2)", false},
    {"proj_lod_offset_mirror_uint_vertex", Stage::Vertex, Binding::Combined, false, kRgba8ui, 8, 3,
     0, 3, kNearest, kMipNearest, kMirror, false,
     "textureProjLodOffset(tex, vec2(x * 0.5, 0.5), float(i % 3), 1)", false},
    {"offset_mirror_uint_function", Stage::Fragment, Binding::Combined, false, kRgba8ui, 8, 1, 0, 1,
     kNearest, kMipNearest, kMirror, false, "textureOffset(tex, x, 3)", true},
    /* Immutable samplers over 1D arrays in each stage. */
    {"immutable_array_vertex", Stage::Vertex, Binding::Immutable, true, kRgba8, 8, 1, 0, 1, kLinear,
     kMipNearest, kRepeat, false, "texture(tex, vec2(x, float(i % 3)))", false},
    {"immutable_array_tess_control", Stage::TessControl, Binding::Immutable, true, kRgba8, 8, 1, 0,
     1, kNearest, kMipNearest, kEdge, false, "texture(tex, vec2(x, float(i % 3)))", false},
    {"immutable_array_geometry", Stage::Geometry, Binding::Immutable, true, kRgba8ui, 8, 1, 0, 1,
     kNearest, kMipNearest, kMirror, false, "texture(tex, vec2(x, float(i % 3)))", false},
    {"immutable_array_fragment", Stage::Fragment, Binding::Immutable, true, kRgba8, 8, 1, 0, 1,
     kNearest, kMipNearest, kRepeat, false, "texture(tex, vec2(x, float(i % 3)))", false},
    /* Views whose first level is level 1 of the image. */
    {"base_level_vertex", Stage::Vertex, Binding::Combined, false, kRgba8, 16, 3, 1, 2, kNearest,
     kMipNearest, kRepeat, false, "textureLod(tex, x, float(i % 2))", false},
    {"base_level_array_geometry", Stage::Geometry, Binding::Combined, true, kRgba8, 16, 3, 1, 2,
     kNearest, kMipNearest, kEdge, false, "textureLod(tex, vec2(x, float(i % 3)), 0.0)", false},
    {"base_level_array_tess_control", Stage::TessControl, Binding::Combined, true, kRgba8ui, 16, 3,
     1, 1, kNearest, kMipNearest, kRepeat, false, "texture(tex, vec2(x, float(i % 3)))", false},
    {"base_level_fragment_function", Stage::Fragment, Binding::Combined, false, kRgba8, 16, 3, 1, 2,
     kNearest, kMipNearest, kMirror, false, "textureLod(tex, x, 1.0)", true},
    /* A separate sampler over a view of one texel. */
    {"separate_one_texel_fragment", Stage::Fragment, Binding::Separate, false, kRgba8, 1, 1, 0, 1,
     kNearest, kMipNearest, kRepeat, false, "texture(tex, x)", false},
    {"separate_array_compute", Stage::Compute, Binding::Separate, true, kRgba8ui, 8, 1, 0, 1,
     kNearest, kMipNearest, kMirror, false, "texture(tex, vec2(x, float(i % 3)))", false},
    /* 128-bit texels (kept in two parts by some chips) sampled and
     * fetched. */
    {"sample_rgba32ui_fragment", Stage::Fragment, Binding::Combined, false, kRgba32ui, 8, 1, 0, 1,
     kNearest, kMipNearest, kMirror, false, "texture(tex, x)", false},
    {"fetch_array_rgba32ui_vertex", Stage::Vertex, Binding::Combined, true, kRgba32ui, 8, 1, 0, 1,
     kNearest, kMipNearest, kRepeat, false, "texelFetch(tex, ivec2(i % 8, i % 3), 0)", false},
    /* Robust reads of a 1D array out of bounds (x, layer and level). */
    {"robust_fetch_array_rgba32ui_fragment", Stage::Fragment, Binding::Combined, true, kRgba32ui, 8,
     1, 0, 1, kNearest, kMipNearest, kRepeat, true,
     "texelFetch(tex, ivec2(i - 4, i % 5 - 1), i / 12)", false},
    {"robust_fetch_array_rgba32ui_compute", Stage::Compute, Binding::Combined, true, kRgba32ui, 8,
     1, 0, 1, kNearest, kMipNearest, kRepeat, true,
     "texelFetch(tex, ivec2(i - 4, i % 5 - 1), i / 12)", false},
    {"robust_fetch_array_rgba8ui_compute", Stage::Compute, Binding::Combined, true, kRgba8ui, 8, 1,
     0, 1, kNearest, kMipNearest, kRepeat, true, "texelFetch(tex, ivec2(i - 4, i % 5 - 1), i / 12)",
     false},
};

// GoogleTest appends this to the test's name, so names must be unique and hold only letters,
// digits and underscores.
std::string caseName(const ::testing::TestParamInfo<Case> &info) {
    return info.param.name;
}
/* A case prints as its name in GoogleTest's messages. */
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

/* A case's run on both devices, made in the child process that runs it. */
class Images1DRun : public icdtest::LoaderJudge {
  public:
    // Set before SetUp() so that the base class finds them when it opens the devices. Version 1.3
    // goes with the Vulkan 1.3 feature structs used below.
    explicit Images1DRun(const Case &c) : c_(c) {
        validate = true;
        apiVersion = VK_API_VERSION_1_3;
    }
    // Opens the devices, asks ours what it offers, and either leaves a reason in skip_ or opens
    // the devices again with the features the case needs. run() may follow only when skip_ is
    // empty and nothing failed here.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoaderJudge::SetUp());
        VkPhysicalDeviceFeatures2 offered{};
        offered.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        VkPhysicalDeviceVulkan13Features offered13{};
        offered13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        // The chain must be linked before the query, which fills both structs in one call.
        offered.pNext = &offered13;
        fn<PFN_vkGetPhysicalDeviceFeatures2>("vkGetPhysicalDeviceFeatures2")(ours.pd, &offered);
        const VkPhysicalDeviceFeatures &f = offered.features;
        // Vertex, tessellation control and geometry programs share one feature for buffer stores;
        // fragment programs have their own and compute needs none. When several checks fail, the
        // last one leaves its reason.
        if (c_.stage != Stage::Compute && c_.stage != Stage::Fragment &&
            !f.vertexPipelineStoresAndAtomics)
            skip_ = "stores from the vertex stages are not offered";
        if (c_.stage == Stage::Fragment && !f.fragmentStoresAndAtomics)
            skip_ = "stores from fragment programs are not offered";
        if (c_.stage == Stage::TessControl && !f.tessellationShader)
            skip_ = "tessellation is not offered";
        if (c_.stage == Stage::Geometry && !f.geometryShader)
            skip_ = "geometry programs are not offered";
        // Checked for the robust rows alone, so a device without the feature still runs the
        // others.
        if (c_.robust && !offered13.robustImageAccess)
            skip_ = "robust image access is not offered";
        VkFormatProperties props{};
        fn<PFN_vkGetPhysicalDeviceFormatProperties>("vkGetPhysicalDeviceFormatProperties")(
            ours.pd, c_.format, &props);
        // The images use optimal tiling, so the optimal-tiling features are the ones that count.
        if ((props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0)
            skip_ = "the format is not offered for sampling";
        if (c_.filter == kLinear &&
            (props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) == 0)
            skip_ = "the format is not offered for linear filtering";
        // Leaves before reopening, so a feature our device lacks is not requested from it for a
        // case that will not run.
        if (!skip_.empty())
            return;
        VkPhysicalDeviceVulkan13Features wanted13{};
        wanted13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        // Left off for the other cases, so they exercise the ordinary image access path and not
        // the robust one.
        wanted13.robustImageAccess = c_.robust ? VK_TRUE : VK_FALSE;
        VkPhysicalDeviceFeatures2 wanted{};
        wanted.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        wanted.pNext = &wanted13;
        // Copied from what our device offers instead of being set to true: a feature that is
        // missing but not needed by this case stays off and does not make device creation fail.
        wanted.features.fragmentStoresAndAtomics = f.fragmentStoresAndAtomics;
        wanted.features.vertexPipelineStoresAndAtomics = f.vertexPipelineStoresAndAtomics;
        wanted.features.tessellationShader = f.tessellationShader;
        wanted.features.geometryShader = f.geometryShader;
        ASSERT_NO_FATAL_FAILURE(reopen(&wanted));
    }
    // Public here because the test body drives this object by hand, without GoogleTest's own SetUp
    // and TearDown calls.
    void TearDown() override { LoaderJudge::TearDown(); }
    // GoogleTest declares this pure virtual, so an empty body is needed to create the object
    // directly.
    void TestBody() override {}
    // Empty when the case can run.
    const std::string &skipped() const { return skip_; }

    /* What the case's stage stored, run on g. */
    std::vector<uint8_t> run(const Gpu &g) {
        const drawkit::Device d = kit(g);
        const uint32_t layers = c_.array ? kLayers : 1u;
        /* The texture: random texels in every level and layer. */
        VkImageCreateInfo ici{};
        ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        ici.imageType = VK_IMAGE_TYPE_1D;
        ici.format = c_.format;
        // Vulkan requires height and depth 1 for a 1D image; array layers are counted apart from
        // the extent.
        ici.extent = {c_.width, 1, 1};
        ici.mipLevels = c_.levels;
        ici.arrayLayers = layers;
        ici.samples = VK_SAMPLE_COUNT_1_BIT;
        ici.tiling = VK_IMAGE_TILING_OPTIMAL;
        ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VkDeviceMemory imageMemory = VK_NULL_HANDLE;
        const VkImage image = boundImage(g, ici, &imageMemory);
        // One copy region per level, packed without gaps, with all layers of a level together. For
        // width 8, 4 levels, one layer and 4-byte texels, the offsets are 0, 32, 48 and 56, and 60
        // bytes in all.
        std::vector<VkBufferImageCopy> regions;
        VkDeviceSize texelsBytes = 0;
        for (uint32_t level = 0; level < c_.levels; ++level) {
            VkBufferImageCopy r{};
            r.bufferOffset = texelsBytes;
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, layers};
            // Halving stops at one texel, as it does in Vulkan's mip chain; a width of 0 would
            // make the region invalid.
            r.imageExtent = {std::max(1u, c_.width >> level), 1, 1};
            regions.push_back(r);
            texelsBytes += VkDeviceSize{r.imageExtent.width} * layers * texelBytes(c_.format);
        }
        // The seed depends on the case alone, so the two calls of run() upload identical texels. A
        // seed that varied between calls would make the devices disagree for no fault of theirs.
        icdtest::Lcg random{0x1D1Du + c_.width};
        const std::vector<uint8_t> texels = random.bytes(texelsBytes);
        HostBuffer staging = filledBuffer(g, texels.data(), texels.size(), 0);
        // One uvec4, 16 bytes, for each point.
        const VkDeviceSize outBytes = VkDeviceSize{kPoints} * 16;
        HostBuffer out = hostBuffer(g, outBytes, 0, 0xEE, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

        VkImageView view = VK_NULL_HANDLE;
        // The program sees the view's first level as level 0. For the 16-wide image viewed from
        // level 1 that level has 8 texels, so neighbouring points are half a texel apart: points 5
        // and 6 both read texel 0 and point 7 reads texel 1. Failures here are EXPECTs because
        // GoogleTest's ASSERTs cannot be used in a function that returns a value.
        EXPECT_EQ(drawkit::createView(
                      d, image, c_.array ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D,
                      c_.format,
                      {VK_IMAGE_ASPECT_COLOR_BIT, c_.baseLevel, c_.viewLevels, 0, layers}, &view),
                  VK_SUCCESS);
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        si.magFilter = si.minFilter = c_.filter;
        si.mipmapMode = c_.mipmap;
        si.addressModeU = si.addressModeV = si.addressModeW = c_.address;
        // The struct starts zeroed, and a maxLod of 0 would hold every sampled read to the view's
        // first level; this lifts the limit for the level and gradient cases.
        si.maxLod = VK_LOD_CLAMP_NONE;
        VkSampler sampler = VK_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_vkCreateSampler>("vkCreateSampler")(g.device, &si, nullptr, &sampler),
                  VK_SUCCESS);

        // A layout here serves one bind point, so the graphics cases share one mask whichever
        // stage reads.
        const VkShaderStageFlags stages =
            c_.stage == Stage::Compute ? VK_SHADER_STAGE_COMPUTE_BIT : VK_SHADER_STAGE_ALL_GRAPHICS;
        // The numbers repeat those in declarations(): 0 for the texture, 1 for a separate sampler,
        // 2 for the output buffer.
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        if (c_.binding == Binding::Separate) {
            bindings.push_back({0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, stages, nullptr});
            bindings.push_back({1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, stages, nullptr});
        } else {
            // An immutable sampler becomes part of the set layout, so the sampler has to exist
            // before the layout is made and is destroyed after it, below.
            bindings.push_back({0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, stages,
                                c_.binding == Binding::Immutable ? &sampler : nullptr});
        }
        bindings.push_back({2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, stages, nullptr});
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        VkDescriptorPool pool = VK_NULL_HANDLE;
        const VkDescriptorSet set = descriptorSet(g, bindings, &setLayout, &pool);
        // Serves both kinds of image binding. Vulkan ignores the sampler in it for a sampled
        // image, and also where the layout holds an immutable sampler.
        const VkDescriptorImageInfo imageInfo{sampler, view,
                                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        const VkDescriptorImageInfo samplerOnly{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        if (c_.binding == Binding::Separate) {
            drawkit::writeDescriptor(d, set, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, &imageInfo,
                                     nullptr);
            drawkit::writeDescriptor(d, set, 1, VK_DESCRIPTOR_TYPE_SAMPLER, &samplerOnly, nullptr);
        } else {
            drawkit::writeDescriptor(d, set, 0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                                     &imageInfo, nullptr);
        }
        const VkDescriptorBufferInfo outInfo{out.buffer, 0, VK_WHOLE_SIZE};
        drawkit::writeDescriptor(d, set, 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, nullptr, &outInfo);
        const VkPipelineLayout layout = pipelineLayout(g, {setLayout});

        const VkCommandBuffer cb = beginOne(g);
        // Covers the whole image and not just the view's levels, because the copy writes every
        // level, those under the base level included.
        VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, c_.levels, 0, layers};
        // Coming from the undefined layout drops the old contents, which costs nothing as the copy
        // writes every texel.
        barrierAll(cb, drawkit::layoutBarrier(image, all, VK_IMAGE_LAYOUT_UNDEFINED,
                                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                                              VK_ACCESS_TRANSFER_WRITE_BIT));
        fn<PFN_vkCmdCopyBufferToImage>("vkCmdCopyBufferToImage")(
            cb, staging.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            static_cast<uint32_t>(regions.size()), regions.data());
        // Makes the uploaded texels visible to shader reads and brings the image to the layout the
        // descriptor names. It is recorded before the render pass begins.
        barrierAll(cb,
                   drawkit::layoutBarrier(image, all, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                          VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                          VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT));
        const Programs p = programsOf(c_);
        std::vector<VkShaderModule> modules;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkRenderPass pass = VK_NULL_HANDLE;
        VkFramebuffer target = VK_NULL_HANDLE;
        // Turns an absent program into a null handle and remembers each real module, so the loop
        // at the end destroys exactly those that were created.
        auto made = [&](const std::string &source, const char *stage) {
            if (source.empty())
                return VkShaderModule(VK_NULL_HANDLE);
            modules.push_back(module(g, source, stage));
            return modules.back();
        };
        if (c_.stage == Stage::Compute) {
            pipeline = computePipeline(g, made(p.compute, "comp"), layout);
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_COMPUTE,
                                                           pipeline);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
            // One group of kPoints invocations.
            fn<PFN_vkCmdDispatch>("vkCmdDispatch")(cb, 1, 1, 1);
        } else {
            const bool fragment = c_.stage == Stage::Fragment;
            // A pass without attachments: the results leave through the storage buffer, so nothing
            // drawn is kept.
            pass = renderPass(g, {}, 0, false, false);
            // A fragment case needs one pixel per point; for the other stages a single pixel is
            // enough, since their stores do not depend on rasterisation.
            const uint32_t w = fragment ? kPoints : 1u;
            target = framebuffer(g, pass, {}, w, 1);
            drawkit::GraphicsPipelineState ps;
            ps.layout = layout;
            ps.pass = pass;
            ps.fixedExtent = {w, 1};
            if (fragment) {
                // Indices 0, 1 and 2 give p = (0,0), (2,0) and (0,2), so the corners are (-1,-1),
                // (3,-1) and (-1,3). One triangle then covers the whole target without an inner
                // edge, and each pixel is shaded for one primitive.
                ps.vertex = made("#version 450\n"
                                 "void main() {\n"
                                 "  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);\n"
                                 "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
                                 "}\n",
                                 "vert");
            } else {
                // Programs the case does not have come back as null handles, so the same four
                // lines serve the vertex, tessellation and geometry cases.
                ps.vertex = made(p.vertex, "vert");
                ps.tessControl = made(p.control, "tesc");
                ps.tessEvaluation = made(p.evaluation, "tese");
                ps.geometry = made(p.geometry, "geom");
                ps.assembly.topology = c_.stage == Stage::TessControl
                                           ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST
                                           : VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
                // One vertex to a patch, which makes the 16 vertices of the draw 16 patches. A
                // larger patch would leave some points without an invocation.
                ps.patchControlPoints = c_.stage == Stage::TessControl ? 1u : 0u;
            }
            ps.fragment = made(p.fragment, "frag");
            pipeline = graphicsPipeline(g, ps);
            VkRenderPassBeginInfo rb{};
            rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            rb.renderPass = pass;
            rb.framebuffer = target;
            rb.renderArea.extent = {w, 1};
            fn<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass")(cb, &rb,
                                                                 VK_SUBPASS_CONTENTS_INLINE);
            fn<PFN_vkCmdBindPipeline>("vkCmdBindPipeline")(cb, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                                           pipeline);
            fn<PFN_vkCmdBindDescriptorSets>("vkCmdBindDescriptorSets")(
                cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
            // Three vertices make the covering triangle; otherwise each vertex carries one point.
            fn<PFN_vkCmdDraw>("vkCmdDraw")(cb, fragment ? 3u : kPoints, 1, 0, 0);
            fn<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass")(cb);
        }
        // Makes the programs' stores available to the host, which reads the buffer once the
        // commands have finished.
        VkMemoryBarrier toHost{};
        toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        toHost.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        fn<PFN_vkCmdPipelineBarrier>("vkCmdPipelineBarrier")(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                                             VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                                             &toHost, 0, nullptr, 0, nullptr);
        // The read comes before the destroy calls because the recorded commands use these objects
        // until they complete.
        const std::vector<uint8_t> bytes = endAndRead(g, cb, out, outBytes);

        fn<PFN_vkDestroyPipeline>("vkDestroyPipeline")(g.device, pipeline, nullptr);
        for (VkShaderModule m : modules)
            fn<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(g.device, m, nullptr);
        // Compute cases never create a framebuffer or a pass; Vulkan's destroy functions accept a
        // null handle and do nothing.
        fn<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(g.device, target, nullptr);
        fn<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(g.device, pass, nullptr);
        fn<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(g.device, layout, nullptr);
        fn<PFN_vkDestroyDescriptorPool>("vkDestroyDescriptorPool")(g.device, pool, nullptr);
        fn<PFN_vkDestroyDescriptorSetLayout>("vkDestroyDescriptorSetLayout")(g.device, setLayout,
                                                                             nullptr);
        // Follows the set layout, which may hold this sampler as an immutable one.
        fn<PFN_vkDestroySampler>("vkDestroySampler")(g.device, sampler, nullptr);
        fn<PFN_vkDestroyImageView>("vkDestroyImageView")(g.device, view, nullptr);
        fn<PFN_vkDestroyImage>("vkDestroyImage")(g.device, image, nullptr);
        fn<PFN_vkFreeMemory>("vkFreeMemory")(g.device, imageMemory, nullptr);
        release(g, staging);
        release(g, out);
        return bytes;
    }

    // Runs the case on lavapipe, then on our device, and compares point by point, so a mismatch is
    // reported for each point and not just for the first.
    void judge() {
        const std::vector<uint8_t> expected = run(lavapipe);
        const std::vector<uint8_t> got = run(ours);
        // Both sizes are asserted before the loop, as the memcmp and words() below index 16 bytes
        // for every point without a check.
        ASSERT_EQ(expected.size(), size_t{kPoints} * 16) << "lavapipe ran the case";
        ASSERT_EQ(got.size(), expected.size()) << "this driver ran the case";
        for (uint32_t i = 0; i < kPoints; ++i) {
            // These points are not compared with lavapipe: alpha may be 0 or 1, and two correct
            // devices can choose differently.
            if (c_.robust && outOfBounds(i)) {
                /* Robust image access reads zero there, alpha 0 or 1. */
                uint32_t w[4];
                std::memcpy(w, &got[i * 16], 16);
                // Alpha is tested as the integer 1, which holds because the robust rows all use
                // integer formats.
                EXPECT_TRUE(w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] <= 1)
                    << "point " << i << " is out of bounds but read " << words(got, i);
                continue;
            }
            EXPECT_EQ(std::memcmp(&got[i * 16], &expected[i * 16], 16), 0)
                << "point " << i << ": " << words(got, i) << " where lavapipe read "
                << words(expected, i);
        }
    }

  private:
    /* Whether point i of the robust cases' fetch (texel i - 4 of layer
     * i % 5 - 1 at level i / 12) is outside the 8 texels, 3 layers and one
     * level of their texture. */
    static bool outOfBounds(uint32_t i) {
        // Repeats the robust rows' GLSL in C++, and has to change with it. Points 0 to 3 have a
        // negative x, point 5 has layer -1, point 9 has layer 3, and points 12 to 15 ask for level
        // 1. Points 6, 7, 8 and 11 remain inside and are compared with lavapipe.
        const int x = static_cast<int>(i) - 4, layer = static_cast<int>(i % 5) - 1;
        return x < 0 || x >= 8 || layer < 0 || layer >= static_cast<int>(kLayers) || i / 12 != 0;
    }
    // Formats point i as four hexadecimal words. The caller makes sure that b holds at least (i +
    // 1) * 16 bytes.
    static std::string words(const std::vector<uint8_t> &b, uint32_t i) {
        uint32_t w[4];
        std::memcpy(w, &b[i * 16], 16);
        std::ostringstream s;
        s << std::hex << "(" << w[0] << ", " << w[1] << ", " << w[2] << ", " << w[3] << ")";
        return s.str();
    }
    Case c_;
    // The reason not to run the case; empty means run it.
    std::string skip_;
};

/* Passes each failure of the child's assertions to the parent through fd:
 * the child's test results die with it. */
class ForwardFailures : public ::testing::EmptyTestEventListener {
  public:
    // The descriptor is borrowed and is not closed here.
    explicit ForwardFailures(int fd) : fd_(fd) {}
    void OnTestPartResult(const ::testing::TestPartResult &r) override {
        // The callback is also called for results that are not failures; those are dropped, so the
        // parent's text holds failures and the skip line.
        if (!r.failed())
            return;
        std::ostringstream s;
        s << (r.file_name() != nullptr ? r.file_name() : "?") << ':' << r.line_number() << ": "
          << r.message() << '\n';
        const std::string m = s.str();
        // Written at once and not gathered up, so failures reported before a crash have already
        // left the process.
        icdtest::writeAll(fd_, m.data(), m.size());
    }

  private:
    int fd_;
};

/* The exit status of a child whose case was skipped; its reason follows
 * on fd. */
constexpr int kSkippedInChild = 77;
// The parent asks for this prefix as well as the exit status, so a program that happens to exit
// with the same status is not taken for a skipped case.
constexpr char kSkipMark[] = "skipped: ";

// Holds nothing on purpose: the devices belong to Images1DRun, which is created inside the child.
class Images1DJudge : public ::testing::TestWithParam<Case> {};

// The child does the whole run by hand: listener first, then SetUp, judge and TearDown. The parent
// turns its exit status and text into a pass, a skip or a failure.
TEST_P(Images1DJudge, AgreesWithLavapipe) {
    const Case c = GetParam();
    const icdtest::ChildEnding e = icdtest::runInChild([&](int fd) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new ForwardFailures(fd));
        Images1DRun run(c);
        run.SetUp();
        // A fatal assertion returns only from the function it stands in, so failures in SetUp()
        // have to be looked for here before going on.
        if (!::testing::Test::HasFatalFailure() && run.skipped().empty())
            run.judge();
        run.TearDown();
        // Checked after TearDown, so a failure there also counts, and a failure takes precedence
        // over a skip.
        if (!::testing::Test::HasFailure() && !run.skipped().empty()) {
            const std::string m = kSkipMark + run.skipped();
            icdtest::writeAll(fd, m.data(), m.size());
            return kSkippedInChild;
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    const std::string said(e.bytes.begin(), e.bytes.end());
    // rfind with position 0 tests for a prefix without searching further. sizeof counts the
    // closing zero of the array, so one is taken off: the mark has 9 characters, and the reason
    // starts at index 9.
    if (e.exited && e.status == kSkippedInChild && said.rfind(kSkipMark, 0) == 0)
        GTEST_SKIP() << said.substr(sizeof kSkipMark - 1);
    // Covers failed assertions and a process that crashed alike; the text holds whatever the child
    // sent before it ended.
    EXPECT_TRUE(e.succeeded()) << "the case's process ended with " << e.describe() << "\n" << said;
}

// Each row becomes a test of its own, named like
// Cases/Images1DJudge.AgreesWithLavapipe/grad_fragment, so a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Cases, Images1DJudge, ::testing::ValuesIn(kCases), caseName);

} // namespace
