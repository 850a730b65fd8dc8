// Image variables (imageLoad, imageStore, imageSize and the image atomics)
// on 2D, 3D, cube, array, cube-array and buffer images of the formats the layout
// qualifiers name: each case is a compute shader whose images start with
// known texels and whose results go to a storage buffer. Our compile runs in
// the reference interpreter (the images bound to its image units); the same
// shader runs on lavapipe with the images as storage images (or storage
// texel buffers). The buffer and every image's final texels must be equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "lavapipe_runner.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace image_variables_test {

namespace {

using Words = std::vector<uint32_t>;
// The eight ivec4 take words 0 to 31 and the eight vec4 words 32 to 63, so a mismatch reported at
// word 36 is fo[1].x.
constexpr uint32_t kBufferWords = 64; // ivec4 io[8]; vec4 fo[8]

// The order of the enumerators matters: the test uses the value as an index into its kinds table
// of tscTEX_* values, so a new form needs an entry at the same place there.
enum class Form { k2D, k3D, kCube, k2DArray, kCubeArray, kBuffer };

// Formats are told apart by address, not by content: Start and ToVulkan compare the pointer with
// the constants below. A copy of kRgba8 would miss its special cases and be handled as a plain
// float format.
struct Format {
    const char *qualifier;
    uint32_t interp; // tscIMG_*
    VkFormat vk;     // the storage format on lavapipe
    // On the interpreter's side a texel takes four words whatever the format. Here rgba8 counts
    // one word because its four components are packed, and the r32 formats count one because they
    // have a single component.
    uint32_t words;  // a texel's words on lavapipe
    bool isFloat;
};

const Format kRgba32f{"rgba32f", tscIMG_RGBA32F, VK_FORMAT_R32G32B32A32_SFLOAT, 4, true};
const Format kRgba32i{"rgba32i", tscIMG_RGBA32I, VK_FORMAT_R32G32B32A32_SINT, 4, false};
const Format kRgba32ui{"rgba32ui", tscIMG_RGBA32UI, VK_FORMAT_R32G32B32A32_UINT, 4, false};
const Format kR32f{"r32f", tscIMG_R32F, VK_FORMAT_R32_SFLOAT, 1, true};
const Format kR32i{"r32i", tscIMG_R32I, VK_FORMAT_R32_SINT, 1, false};
const Format kR32ui{"r32ui", tscIMG_R32UI, VK_FORMAT_R32_UINT, 1, false};
const Format kRgba8{"rgba8", tscIMG_RGBA8, VK_FORMAT_R8G8B8A8_UNORM, 1, true};

// An image's place in its case's list decides its shader binding (place plus one), its interpreter
// image unit (the place itself) and the range of its starting values.
struct Image {
    const char *name;
    Form form;
    const Format *format;
    // Not every form uses all three: Texels leaves out the height of a buffer, and Slices leaves
    // out the depth of 2D, cube and buffer images.
    uint32_t width, height, depth; // depth: 3D depth, array layers or cubes
    const char *access;            // "readonly ", "writeonly " or ""
};

// The body is pasted into main and reports through io and fo. What it leaves unwritten there stays
// zero on both sides and still compares equal.
struct Case {
    const char *name;
    std::vector<Image> images;
    const char *body;
};

// No expected values are listed, since lavapipe supplies them. In atomics-int-2D, for example,
// texel (0, 0) starts at -500; the add returns that and leaves -495, so the last compare-and-swap
// against 12345 must return -495 and change nothing. The one at (3, 1) compares with the value
// just loaded, 536, and so stores 9. In atomics-uint-array, adding 0xFFFFFFFF to 0x08080808 wraps
// to 0x08080807, and the max with 0x80000000 tells an unsigned comparison from a signed one.
const Case kCases[] = {
    {"load-store-size-2D",
     {{"src", Form::k2D, &kRgba32f, 3, 2, 1, "readonly "},
      {"dst", Form::k2D, &kRgba32f, 3, 2, 1, "writeonly "}},
     "    vec4 v = imageLoad(src, ivec2(2, 1));\n"
     "    imageStore(dst, ivec2(0, 1), v * 2.0 + 1.0);\n"
     "    imageStore(dst, ivec2(1, 0), imageLoad(src, ivec2(0, 0)));\n"
     "    fo[0] = v;\n    io[0].xy = imageSize(src);\n    io[0].zw = imageSize(dst);\n"},
    {"load-store-size-3D",
     {{"vol", Form::k3D, &kRgba32i, 2, 2, 3, "readonly "},
      {"out3", Form::k3D, &kRgba32i, 2, 2, 3, "writeonly "}},
     "    ivec4 v = imageLoad(vol, ivec3(1, 0, 2));\n"
     "    imageStore(out3, ivec3(0, 1, 1), v - ivec4(7));\n"
     "    io[0] = v;\n    io[1].xyz = imageSize(vol);\n"},
    {"load-store-size-array",
     {{"layers", Form::k2DArray, &kRgba32ui, 2, 2, 3, "readonly "},
      {"outLayers", Form::k2DArray, &kRgba32ui, 2, 2, 3, "writeonly "}},
     "    uvec4 v = imageLoad(layers, ivec3(1, 1, 2));\n"
     "    imageStore(outLayers, ivec3(0, 0, 1), v + uvec4(1u, 2u, 3u, 4u));\n"
     "    io[0] = ivec4(v);\n    io[1].xyz = imageSize(layers);\n"},
    {"load-store-size-cube",
     {{"faces", Form::kCube, &kR32f, 2, 2, 1, ""}},
     "    vec4 v = imageLoad(faces, ivec3(1, 0, 4));\n"
     "    imageStore(faces, ivec3(0, 1, 5), v + vec4(0.5));\n"
     "    fo[0] = v;\n    io[0].xy = imageSize(faces);\n"},
    {"load-store-size-cube-array",
     {{"cubes", Form::kCubeArray, &kRgba32f, 2, 2, 2, "readonly "},
      {"outCubes", Form::kCubeArray, &kRgba32f, 2, 2, 3, "writeonly "}},
     // layer-face 7 is face 1 of cube 1; 17 is face 5 of cube 2
     "    vec4 v = imageLoad(cubes, ivec3(1, 0, 7));\n"
     "    imageStore(outCubes, ivec3(0, 1, 17), v * 0.5);\n"
     "    imageStore(outCubes, ivec3(1, 1, 6), imageLoad(cubes, ivec3(0, 1, 11)));\n"
     "    imageStore(outCubes, ivec3(0, 0, 18), v);\n" // past the last cube: dropped
     "    fo[0] = v;\n    fo[1] = imageLoad(cubes, ivec3(0, 0, 12));\n"
     "    io[0].xyz = imageSize(cubes);\n    io[1].xyz = imageSize(outCubes);\n"},
    {"load-store-size-buffer",
     {{"texels", Form::kBuffer, &kRgba32f, 4, 1, 1, "readonly "},
      {"outTexels", Form::kBuffer, &kRgba32f, 4, 1, 1, "writeonly "}},
     "    vec4 v = imageLoad(texels, 2);\n    imageStore(outTexels, 3, v.wzyx);\n"
     "    fo[0] = v;\n    io[0].x = imageSize(texels);\n"},
    {"store-quantises-rgba8",
     {{"colour", Form::k2D, &kRgba8, 2, 1, 1, "writeonly "}},
     "    imageStore(colour, ivec2(0, 0), vec4(0.5, -1.0, 2.0, 0.2));\n"
     "    imageStore(colour, ivec2(1, 0), vec4(1.0, 0.0, 0.75, 0.1));\n"},
    {"atomics-int-2D",
     {{"counts", Form::k2D, &kR32i, 4, 2, 1, ""}},
     "    io[0].x = imageAtomicAdd(counts, ivec2(0, 0), 5);\n"
     "    io[0].y = imageAtomicMin(counts, ivec2(1, 0), -3);\n"
     "    io[0].z = imageAtomicMax(counts, ivec2(2, 0), 100);\n"
     "    io[0].w = imageAtomicAnd(counts, ivec2(3, 0), 0x0F0F);\n"
     "    io[1].x = imageAtomicOr(counts, ivec2(0, 1), 0x100);\n"
     "    io[1].y = imageAtomicXor(counts, ivec2(1, 1), -1);\n"
     "    io[1].z = imageAtomicExchange(counts, ivec2(2, 1), 42);\n"
     "    io[1].w = imageAtomicCompSwap(counts, ivec2(3, 1), imageLoad(counts, ivec2(3, 1)).x, "
     "9);\n"
     "    io[2].x = imageAtomicCompSwap(counts, ivec2(0, 0), 12345, 1);\n"},
    {"atomics-uint-array",
     {{"words", Form::k2DArray, &kR32ui, 2, 1, 2, ""}},
     "    io[0].x = int(imageAtomicAdd(words, ivec3(0, 0, 1), 0xFFFFFFFFu));\n"
     "    io[0].y = int(imageAtomicMax(words, ivec3(1, 0, 0), 0x80000000u));\n"
     "    io[0].z = int(imageAtomicMin(words, ivec3(1, 0, 1), 3u));\n"},
    {"read-write-r32ui-cube-array",
     {{"cubeWords", Form::kCubeArray, &kR32ui, 1, 2, 2, ""}},
     "    uvec4 v = imageLoad(cubeWords, ivec3(0, 1, 9));\n"
     "    imageStore(cubeWords, ivec3(0, 0, 2), v + uvec4(3u));\n"
     "    imageStore(cubeWords, ivec3(0, 2, 3), v);\n" // past the last row: dropped
     "    io[0] = ivec4(v);\n    io[1].w = imageSize(cubeWords).z;\n"},
    {"atomics-uint-buffer",
     {{"tally", Form::kBuffer, &kR32ui, 4, 1, 1, ""}},
     "    io[0].x = int(imageAtomicAdd(tally, 3, 10u));\n"
     "    io[0].y = int(imageAtomicExchange(tally, 1, 77u));\n"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Counts the 2D planes of an image. A cube has six whatever its depth says, and a cube array six
// for each cube: depth 3 gives 18, which makes layer-face 17 the last valid one.
uint32_t Slices(const Image &im) {
    return im.form == Form::kCube                              ? 6u
           : im.form == Form::kCubeArray                       ? 6u * im.depth
           : im.form == Form::k3D || im.form == Form::k2DArray ? im.depth
                                                               : 1u;
}

// Both sides size their storage and number their texels with this count, so it has to agree with
// the extents handed to the interpreter and to lavapipe. A 2 by 2 cube array of 3 cubes has 2 * 2
// * 18 = 72 texels.
uint32_t Texels(const Image &im) {
    return im.width * (im.form == Form::kBuffer ? 1u : im.height) * Slices(im);
}

// The starting value of component c of texel t of image number i, as the
// interpreter holds it (four words); exactly representable in the format.
uint32_t Start(const Image &im, uint32_t i, uint32_t t, uint32_t c) {
    // A load from a one-component format gives (x, 0, 0, 1), so the other three words are filled
    // that way, with 1 as a float or an integer. rgba8 also has one word on lavapipe but four real
    // components, hence its exclusion.
    if (im.format->words == 1 && im.format != &kRgba8 && c > 0)
        return c == 3 ? (im.format->isFloat ? tscInterpWord(1.0f) : 1u) : 0u;
    // Within an image each component of each texel gets its own number, so a load from a wrong
    // place shows. Image 1, texel 3, component 2 gives 114.
    const int32_t n = (int32_t)(i * 100 + t * 4 + c);
    // Multiples of 1/255 survive the trip through ToVulkan: 4 becomes 4/255, and scaling by 255
    // and rounding gives 4 again.
    if (im.format == &kRgba8)
        return tscInterpWord((float)(n % 256) / 255.0f);
    // Steps of a quarter are exact in a float, and so are the sums and products the cases form
    // from them, which lets results be compared bit by bit. Texel (2, 1) of a 3 by 2 image 0 has
    // number 20 and starts at 2.0; times 2 plus 1 it is stored as 5.0.
    if (im.format->isFloat)
        return tscInterpWord(0.25f * (float)n - 3.0f);
    // The offset gives values of both signs: number 13 becomes -19 and number 14 becomes 18. A
    // signed format not named here would fall through to the unsigned pattern below.
    if (im.format == &kR32i || im.format == &kRgba32i)
        return (uint32_t)(n * 37 - 500);
    // The number is repeated in all four bytes, so 44 gives 0x2C2C2C2C. From 128 on the top bit is
    // set, which shows up any signed handling of the value.
    return (uint32_t)n * 0x01010101u;
}

// A texel's words on lavapipe from its interpreter words.
void ToVulkan(const Format &f, const uint32_t texel[4], uint32_t *out) {
    // Components must already lie between 0 and 1, as nothing is clamped here: 2.0 would become
    // 510 and spill into the next component's byte.
    if (&f == &kRgba8) {
        uint32_t packed = 0;
        // Component 0 goes to the lowest byte. The first texel of image 0 holds 0, 1, 2 and 3 over
        // 255 and packs to 0x03020100.
        for (int c = 0; c < 4; ++c)
            packed |= (uint32_t)std::lround(tscInterpFloat(texel[c]) * 255.0f) << (8 * c);
        out[0] = packed;
        return;
    }
    // For the r32 formats just the first component is copied, so the filler in the other three
    // words of the interpreter's texel takes no part in the comparison.
    for (uint32_t c = 0; c < f.words; ++c)
        out[c] = texel[c];
}

// Builds the one source that both compilers get. The storage buffer has binding 0, so the images
// are numbered from 1.
std::string SourceOf(const Case &k) {
    std::string s = "#version 320 es\nlayout(local_size_x = 1) in;\n"
                    "layout(std430, binding = 0) buffer B { ivec4 io[8]; vec4 fo[8]; };\n";
    for (size_t i = 0; i < k.images.size(); ++i) {
        const Image &im = k.images[i];
        // The choice between u and i rests on the numbering of the tscIMG_* constants: an integer
        // format at or above tscIMG_RGBA32UI is taken as unsigned. Float formats are sorted out
        // first, so their place in the numbering does not matter.
        const char *prefix = im.format->isFloat                     ? ""
                             : im.format->interp >= tscIMG_RGBA32UI ? "u"
                                                                    : "i";
        const char *form = im.form == Form::k2D          ? "image2D"
                           : im.form == Form::k3D        ? "image3D"
                           : im.form == Form::kCube      ? "imageCube"
                           : im.form == Form::k2DArray   ? "image2DArray"
                           : im.form == Form::kCubeArray ? "imageCubeArray"
                                                         : "imageBuffer";
        // The access string brings its own trailing space, so an empty one leaves no gap. The
        // first image of the first case gives: layout(rgba32f, binding = 1) readonly uniform highp
        // image2D src;
        s += std::string("layout(") + im.format->qualifier +
             ", binding = " + std::to_string(i + 1) + ") " + im.access + "uniform highp " + prefix +
             form + " " + im.name + ";\n";
    }
    return s + "void main() {\n" + k.body + "}\n";
}

class ImageVariables : public ::testing::TestWithParam<Case> {};

// The starting texels are made twice by the same Start, once in each side's layout. Each side then
// changes its own copy in place, and the interpreter's result is converted to lavapipe's layout
// for the comparison.
TEST_P(ImageVariables, InterpreterLeavesWhatLavapipeLeaves) {
    const Case &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    const std::string source = SourceOf(k);
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(source, &log);
    ASSERT_FALSE(spirv.empty()) << log << source;

    // ours
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    qxSetClientApiVersion(4);
    const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &log);
    ASSERT_NE(owner, nullptr) << log << source;
    const qxSHADER *shader = owner.get();
    Words ours(kBufferWords, 0);
    // The outer vectors get their full size here and must not grow later: units keeps pointers
    // into ourTexels, and the addresses of its elements are handed to the interpreter.
    std::vector<Words> ourTexels(k.images.size());
    std::vector<tscINTERP_IMAGE> units(k.images.size());
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    for (uint32_t i = 0; i < k.images.size(); ++i) {
        const Image &im = k.images[i];
        // This must come before data() is taken for the unit below, since a later resize could
        // move the texels away from under the pointer.
        ourTexels[i].resize(Texels(im) * 4);
        for (uint32_t t = 0; t < Texels(im); ++t)
            for (uint32_t c = 0; c < 4; ++c)
                ourTexels[i][t * 4 + c] = Start(im, i, t, c);
        // Listed in the order of Form, whose value is the index.
        const uint32_t kinds[] = {tscTEX_2D,       tscTEX_3D,         tscTEX_CUBE,
                                  tscTEX_2D_ARRAY, tscTEX_CUBE_ARRAY, tscTEX_BUFFER};
        units[i] = tscINTERP_IMAGE{kinds[(int)im.form], im.width,           im.height, im.depth,
                                   im.format->interp,   ourTexels[i].data()};
        // The image is found by its name. The unit is i although the shader's binding is i + 1, so
        // the two numbers are not interchangeable here.
        ASSERT_EQ(tscInterpBindImage(shader, st.get(), im.name, i, &units[i]), 0) << im.name;
    }
    const int32_t address = codegen_test::SymbolIndex(shader, true, "#B$address");
    // The buffer starts at the first word of the interpreter's memory, so its address is 0.
    if (address >= 0) // a shader that never names the buffer has no address
        st->uniforms[address][0][0] = 0;
    // The shader writes straight into ours, which must therefore stay alive and keep its size
    // until the run is over.
    st->memory = ours.data();
    st->memoryWords = (uint32_t)ours.size();
    ASSERT_EQ(tscInterpRun(shader, st.get(), 100000), 0) << "fault at " << st->faultCode;
    EXPECT_EQ(qxFinalizeCompiler(), 0);

    // lavapipe
    std::vector<lavapipe::Runner::StorageImage> images(k.images.size());
    for (uint32_t i = 0; i < k.images.size(); ++i) {
        const Image &im = k.images[i];
        lavapipe::Runner::StorageImage &t = images[i];
        t.format = im.format->vk;
        t.width = im.width;
        // The 2D case sets neither type nor view and so depends on the defaults of StorageImage;
        // each other form sets what differs from them.
        switch (im.form) {
        case Form::k2D:
            t.height = im.height;
            break;
        case Form::k3D:
            t.type = VK_IMAGE_TYPE_3D;
            t.view = VK_IMAGE_VIEW_TYPE_3D;
            t.height = im.height;
            t.depth = im.depth;
            break;
        // A cube is given to Vulkan as six layers, and the depth of the table entry is not used.
        case Form::kCube:
            t.view = VK_IMAGE_VIEW_TYPE_CUBE;
            t.height = im.height;
            t.layers = 6;
            break;
        case Form::k2DArray:
            t.view = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            t.height = im.height;
            t.layers = im.depth;
            break;
        case Form::kCubeArray:
            t.view = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
            t.height = im.height;
            t.layers = 6 * im.depth;
            break;
        case Form::kBuffer:
            // This is no real view type; it stands for a texel buffer instead of an image. The
            // width alone gives the size, so the height is not passed on.
            t.view = VK_IMAGE_VIEW_TYPE_MAX_ENUM;
            break;
        }
        // Packed by the format's own word count, unlike the four words a texel on our side: a 4 by
        // 2 r32i image takes 8 words here and 32 there.
        t.texels.resize(Texels(im) * im.format->words);
        for (uint32_t n = 0; n < Texels(im); ++n) {
            uint32_t start[4];
            for (uint32_t c = 0; c < 4; ++c)
                start[c] = Start(im, i, n, c);
            ToVulkan(*im.format, start, &t.texels[n * im.format->words]);
        }
    }
    Words theirs(kBufferWords, 0);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    std::string error;
    // Buffer and images go in with their starting contents and come back with the final ones, so
    // both have to be filled before this call.
    ASSERT_TRUE(runner.RunWithImages(spirv, &theirs, &images, &error)) << error;

    // Words are compared as bits, floats included, so even 0.0 against -0.0 counts as a
    // difference.
    for (uint32_t w = 0; w < kBufferWords; ++w)
        EXPECT_EQ(theirs[w], ours[w]) << "buffer word " << w;
    // Readonly images are compared as well, so a stray write to a source image is caught too.
    for (uint32_t i = 0; i < k.images.size(); ++i) {
        const Image &im = k.images[i];
        for (uint32_t n = 0; n < Texels(im); ++n) {
            uint32_t want[4] = {0, 0, 0, 0};
            // The interpreter stored its results in ourTexels itself, through the pointers in
            // units, so nothing has to be fetched back first.
            ToVulkan(*im.format, &ourTexels[i][n * 4], want);
            for (uint32_t c = 0; c < im.format->words; ++c)
                EXPECT_EQ(images[i].texels[n * im.format->words + c], want[c])
                    << im.name << " texel " << n << " word " << c;
        }
    }
}

// imageSize of a uniform image reads the image's size uniform, which the
// driver fills from the bound image and which links back to the image's
// uniform; imageSize of an image parameter asks the image unit. The size
// uniform is given words that differ from the image's size, so a size taken
// from anywhere else shows.
TEST(ImageSizeUniform, UniformImagesReadTheirSizeUniformParametersTheUnit) {
    // The size of vol is asked for twice directly, in io[0] and io[3], and once through a
    // parameter, in io[1]. This lets the test see both that a single uniform is made and which
    // source each read uses.
    const std::string source =
        "#version 320 es\nlayout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer B { ivec4 io[8]; };\n"
        "layout(r32f, binding = 1) uniform highp image3D vol;\n"
        "layout(r32ui, binding = 2) uniform highp uimageCubeArray cubes;\n"
        "ivec3 sizeOf(highp image3D im) { return imageSize(im); }\n"
        "void main() {\n    io[0].xyz = imageSize(vol);\n    io[1].xyz = sizeOf(vol);\n"
        "    io[2].xyz = imageSize(cubes);\n    io[3].xyz = imageSize(vol) + 1;\n}\n";
    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    qxSetClientApiVersion(4);
    std::string log;
    const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &log);
    ASSERT_NE(owner, nullptr) << log;
    const qxSHADER *shader = owner.get();

    struct Expected {
        const char *image, *size;
        uint32_t dataType;
    };
    const Expected kSizes[] = {{"vol", "#sh_imageSize$vol", qxSHADER_INTEGER_X3},
                               {"cubes", "#sh_imageSize$cubes", qxSHADER_INTEGER_X3}};
    for (const Expected &e : kSizes) {
        SCOPED_TRACE(e.size);
        const qxUNIFORM *image = nullptr, *size = nullptr;
        int made = 0;
        // The loop runs through all uniforms instead of stopping at a match, so that a second size
        // uniform of the same name would be counted.
        for (uint32_t i = 0; i < shader->uniformCount; ++i) {
            if (std::strcmp(shader->uniforms[i].name, e.image) == 0)
                image = &shader->uniforms[i];
            if (std::strcmp(shader->uniforms[i].name, e.size) == 0) {
                size = &shader->uniforms[i];
                ++made;
            }
        }
        // These two must stop the test, since the checks below read through both pointers.
        ASSERT_NE(image, nullptr);
        ASSERT_NE(size, nullptr);
        EXPECT_EQ(made, 1) << "one size uniform however often the size is asked for";
        EXPECT_EQ(size->dataType, e.dataType);
        EXPECT_EQ(size->extraIndex, (int16_t)image->index) << "the size uniform names its image";
        EXPECT_NE(size->flags & qxUNIFORM_FLAG_IMAGE_SIZE, 0u)
            << "the size uniform is marked as one";
    }

    // Four words for each of 2 * 3 * 4 texels, and for each of the 12 faces of two cubes. Zeros
    // will do because the shader reads sizes and no texels.
    std::vector<uint32_t> volTexels(2 * 3 * 4 * 4, 0), cubeTexels(1 * 1 * 12 * 4, 0);
    tscINTERP_IMAGE vol{tscTEX_3D, 2, 3, 4, tscIMG_R32F, volTexels.data()};
    tscINTERP_IMAGE cubes{tscTEX_CUBE_ARRAY, 1, 1, 2, tscIMG_R32UI, cubeTexels.data()};
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    ASSERT_EQ(tscInterpBindImage(shader, st.get(), "vol", 0, &vol), 0);
    ASSERT_EQ(tscInterpBindImage(shader, st.get(), "cubes", 1, &cubes), 0);
    // the driver filled the size uniforms from the bound images
    const int32_t volSize = codegen_test::SymbolIndex(shader, true, "#sh_imageSize$vol");
    const int32_t cubeSize = codegen_test::SymbolIndex(shader, true, "#sh_imageSize$cubes");
    ASSERT_GE(volSize, 0);
    ASSERT_GE(cubeSize, 0);
    // Checked before the run, so binding alone must have filled the uniforms.
    EXPECT_EQ(Words(st->uniforms[volSize][0], st->uniforms[volSize][0] + 3), (Words{2, 3, 4}));
    // The third number is the count of cubes, 2, and not of the 12 faces.
    EXPECT_EQ(Words(st->uniforms[cubeSize][0], st->uniforms[cubeSize][0] + 3), (Words{1, 1, 2}));
    const uint32_t marked[3] = {20, 30, 40};
    // This has to follow the binding, which would otherwise overwrite the marked words with the
    // real size. The uniform of cubes keeps its real size.
    std::memcpy(st->uniforms[volSize][0], marked, sizeof marked);
    Words io(32, 0);
    const int32_t address = codegen_test::SymbolIndex(shader, true, "#B$address");
    ASSERT_GE(address, 0);
    st->uniforms[address][0][0] = 0;
    st->memory = io.data();
    st->memoryWords = (uint32_t)io.size();
    ASSERT_EQ(tscInterpRun(shader, st.get(), 100000), 0) << "fault at " << st->faultCode;
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    // An ivec4 takes four words, so io[0] starts at word 0, io[1] at 4, io[2] at 8 and io[3] at
    // 12. The marked 20, 30, 40 must appear in io[0].
    EXPECT_EQ(Words(io.begin(), io.begin() + 3), (Words{20, 30, 40})) << "uniform image";
    // The parameter must give the real size even though vol itself is passed, because it asks the
    // unit and not the changed uniform.
    EXPECT_EQ(Words(io.begin() + 4, io.begin() + 7), (Words{2, 3, 4})) << "image parameter";
    EXPECT_EQ(Words(io.begin() + 8, io.begin() + 11), (Words{1, 1, 2})) << "cube array";
    // The marked words plus one, so the second direct read goes to the same uniform as the first.
    EXPECT_EQ(Words(io.begin() + 12, io.begin() + 15), (Words{21, 31, 41})) << "second read";
}

// Buffer samplers read in main, through function parameters and through a
// struct field (also inside a function taking the struct): texelFetch and
// textureSize of each must give what lavapipe gives for the same texels.
// Our buffer textures lie in rows of a power-of-two width on the texture
// units; lavapipe reads the same texels from storage texel buffers (Vulkan
// GLSL has no samplers in structs, nor format-less image parameters), with
// imageLoad and imageSize of the images themselves in the places of
// texelFetch and textureSize.
TEST(BufferSamplers, ParametersAndStructFieldsReadWhatLavapipeReads) {
    const std::string head = "#version 320 es\nlayout(local_size_x = 1) in;\n"
                             "layout(std430, binding = 0) buffer B { ivec4 io[8]; vec4 fo[8]; };\n";
    // A template shared by both shaders: FETCH, SIZE and the capitals F, I, T and U are
    // placeholders replaced further down. Sharing it keeps the two programs writing the same
    // results to the same words.
    const std::string body =
        "void main() {\n"
        "    fo[0] = f(F, 0); fo[1] = f(F, 13); fo[2] = h(U, 5); fo[3] = FETCH(T, 21);\n"
        "    fo[4] = vec4(float(SIZE(F)), float(SIZE(T)), float(n(F)), 0.0);\n"
        "    io[0] = g(I, 7); io[1] = FETCH(I, 30); io[2] = ivec4(n(T), SIZE(I), 0, 0);\n}\n";
    const std::string ours =
        head +
        "struct S { highp samplerBuffer t; highp float k; };\nuniform S u;\n"
        "uniform highp samplerBuffer fb;\nuniform highp isamplerBuffer ib;\n"
        "highp vec4 f(highp samplerBuffer b, int i) { return texelFetch(b, i); }\n"
        "highp ivec4 g(highp isamplerBuffer b, int i) { return texelFetch(b, i) + textureSize(b); "
        "}\n"
        "highp vec4 h(S s, int i) { return texelFetch(s.t, i) * s.k; }\n"
        "int n(highp samplerBuffer b) { return textureSize(b); }\n" +
        body;
    // Images cannot be passed as parameters here, so each helper names its image directly and n is
    // split into nf and nt. The factor 2.5 has to equal the value given to u.k below.
    const std::string judge =
        head +
        "layout(rgba32f, binding = 1) readonly uniform highp imageBuffer fb;\n"
        "layout(rgba32i, binding = 2) readonly uniform highp iimageBuffer ib;\n"
        "layout(rgba32f, binding = 3) readonly uniform highp imageBuffer ut;\n"
        "highp vec4 f(int i) { return imageLoad(fb, i); }\n"
        "highp ivec4 g(int i) { return imageLoad(ib, i) + imageSize(ib); }\n"
        "highp vec4 h(int i) { return imageLoad(ut, i) * 2.5; }\n"
        "int nf() { return imageSize(fb); }\nint nt() { return imageSize(ut); }\n" +
        body;
    // Applies the pairs in order, each until its text is gone. The search restarts at the
    // beginning every time, so a replacement that contained its own search text would loop
    // forever.
    auto with = [](std::string text, const std::vector<std::pair<std::string, std::string>> &to) {
        for (const auto &p : to)
            for (size_t at; (at = text.find(p.first)) != std::string::npos;)
                text.replace(at, p.first.size(), p.second);
        return text;
    };
    // FETCH(T, 21) becomes texelFetch(u.t, 21) here and imageLoad(ut, 21) in the other source.
    const std::string source = with(ours, {{"FETCH", "texelFetch"},
                                           {"SIZE", "textureSize"},
                                           {"h(U", "h(u"},
                                           {"(T", "(u.t"},
                                           {"(F", "(fb"},
                                           {"(I", "(ib"}});
    // The pairs that drop an argument must come before the short ones: had (F been replaced first,
    // f(F, 0) would read f(fb, 0) and no longer match.
    const std::string judgeSource = with(judge, {{"f(F, ", "f("},
                                                 {"g(I, ", "g("},
                                                 {"h(U, ", "h("},
                                                 {"n(F)", "nf()"},
                                                 {"n(T)", "nt()"},
                                                 {"FETCH", "imageLoad"},
                                                 {"SIZE", "imageSize"},
                                                 {"(T", "(ut"},
                                                 {"(F", "(fb"},
                                                 {"(I", "(ib"}});
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    // This only judges that our source is valid; the SPIR-V that runs comes from the other source.
    EXPECT_EQ(JudgeGlslang(source, "comp", &log), 0) << log << source;
    const std::vector<uint32_t> spirv = CompileSpirv(judgeSource, &log);
    ASSERT_FALSE(spirv.empty()) << log << judgeSource;

    // Three buffers of 32 texels: 8 texels a row, 4 rows on our units.
    constexpr uint32_t kTexels = 32;
    // The order is fb, ib, then the struct's sampler, and the names, formats and judge bindings 1
    // to 3 below all follow it.
    Words texels[3];
    for (uint32_t b = 0; b < 3; ++b)
        for (uint32_t t = 0; t < kTexels; ++t)
            for (uint32_t c = 0; c < 4; ++c) {
                // Each component has its own number, as c stays below 10 and t * 10 + c below
                // 1000. Texel 7 of ib starts with 1070, stored as -3210; g adds the size 32, so
                // io[0].x should be -3178.
                const int32_t v = (int32_t)(b * 1000 + t * 10 + c);
                texels[b].push_back(b == 1 ? (uint32_t)(v * -3) : tscInterpWord(0.5f * (float)v));
            }

    tsc_testctl_reset();
    ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    qxSetClientApiVersion(6);
    const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &log);
    // Put back before the result is checked, so a failed compile does not leave version 6 set.
    qxSetClientApiVersion(4);
    ASSERT_NE(owner, nullptr) << log << source;
    const qxSHADER *shader = owner.get();
    tscINTERP_TEXTURE units[3] = {};
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const char *const names[3] = {"fb", "ib", "u.t"};
    for (uint32_t b = 0; b < 3; ++b) {
        units[b].kind = tscTEX_BUFFER;
        // Texel 13 therefore lies in row 1, column 5. textureSize must still give 32 and not 8, as
        // lavapipe's buffers are 32 texels wide.
        units[b].width = 8;
        units[b].height = kTexels / 8;
        units[b].depth = units[b].levels = 1;
        units[b].isInteger = b == 1;
        units[b].texels = texels[b].data();
        units[b].maxLod = 1000.0f;
        // The struct's sampler is bound by its full path, u.t. The units are 2 to 4, unlike the
        // bindings 1 to 3 of the judge shader.
        ASSERT_EQ(tscInterpBindTexture(shader, st.get(), names[b], b + 2, &units[b]), 0)
            << names[b];
    }
    const int32_t k = codegen_test::SymbolIndex(shader, true, "u.k");
    ASSERT_GE(k, 0);
    // With this factor fo[2].x comes from texel 5 of the third buffer: 2050 * 0.5 * 2.5 = 2562.5,
    // which is exact in a float.
    st->uniforms[k][0][0] = tscInterpWord(2.5f);
    const int32_t address = codegen_test::SymbolIndex(shader, true, "#B$address");
    ASSERT_GE(address, 0);
    st->uniforms[address][0][0] = 0;
    Words mine(kBufferWords, 0);
    st->memory = mine.data();
    st->memoryWords = (uint32_t)mine.size();
    ASSERT_EQ(tscInterpRun(shader, st.get(), 100000), 0) << "fault at " << st->faultCode;
    EXPECT_EQ(qxFinalizeCompiler(), 0);

    std::vector<lavapipe::Runner::StorageImage> images(3);
    const VkFormat formats[3] = {VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SINT,
                                 VK_FORMAT_R32G32B32A32_SFLOAT};
    for (uint32_t b = 0; b < 3; ++b) {
        images[b].view = VK_IMAGE_VIEW_TYPE_MAX_ENUM;
        images[b].format = formats[b];
        images[b].width = kTexels;
        // All three formats have four 32-bit components, so the texels can be copied over without
        // ToVulkan.
        images[b].texels = texels[b];
    }
    Words theirs(kBufferWords, 0);
    std::string error;
    ASSERT_TRUE(lavapipe::SharedRunner().RunWithImages(spirv, &theirs, &images, &error)) << error;
    for (uint32_t w = 0; w < kBufferWords; ++w)
        EXPECT_EQ(mine[w], theirs[w]) << "buffer word " << w;
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, and each name must
// be unique. The dashes are therefore replaced, and load-store-size-2D runs as load_store_size_2D.
INSTANTIATE_TEST_SUITE_P(Cases, ImageVariables, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

} // namespace

} // namespace image_variables_test
