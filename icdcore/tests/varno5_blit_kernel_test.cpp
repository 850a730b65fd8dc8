// The compute-blit kernel library as built (judged by spirv-dis and
// glslangValidator's reflection), its table, the PARAMS packing and the
// kernel choice of a transfer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gpu_hw.h"
#include "varno5_blit_kernel.h"

namespace {

// Runs a shell command and returns its standard output. A missing tool still starts a shell, which
// then exits with an error, so it is the status from pclose that reports it.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // Reads to end of file before closing, since a tool whose output pipe is closed early could be
    // stopped by a signal and look like a failure.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command << " must be installed and succeed";
    return out;
}

// The process id in the name keeps test processes running in parallel from overwriting each
// other's file. Within one process the path is the same for each call, and the caller removes the
// file.
std::string writeEmbeddedModule() {
    const std::string path =
        ::testing::TempDir() + "blitkernels" + std::to_string(getpid()) + ".spv";
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before its path is returned and a tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(varno5_blitKernelWords), varno5_blitKernelWords_size);
    return path;
}

// Written out instead of using isalnum so that it doesn't depend on the locale, takes a plain char
// without sign trouble, and fits the predicate parameter of readRun.
bool isWord(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The run of characters `in` accepts at text[at..] (at least one), its end
// in *end.
bool readRun(const std::string &text, size_t at, bool (*in)(char), std::string *run, size_t *end) {
    // The position is taken by value, so callers may pass the same variable as start and as end,
    // which they do to chain several reads in one condition.
    size_t e = at;
    while (e < text.size() && in(text[e]))
        ++e;
    // On an empty run both outputs keep their old values, so a failed chain must not use them.
    if (e == at)
        return false;
    *run = text.substr(at, e - at);
    *end = e;
    return true;
}

// Whether text[at..] starts with `literal`; *end just past it.
bool readLiteral(const std::string &text, size_t at, const std::string &literal, size_t *end) {
    // compare cuts the text short at its end, so a literal that doesn't fit is simply unequal. It
    // throws if the start lies beyond the end of the text; the positions that readRun hands over
    // are at most the size.
    if (text.compare(at, literal.size(), literal) != 0)
        return false;
    *end = at + literal.size();
    return true;
}

TEST(BlitKernelLibrary, EmbeddedModuleIsTheBuiltOneAndValid) {
    std::ifstream in(ICDCORE_BLIT_KERNELS, std::ios::binary);
    std::vector<char> built(std::istreambuf_iterator<char>(in), {});
    // A file that can't be opened reads as empty, so this is also the check that the path is
    // right.
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(varno5_blitKernelWords_size, built.size());
    EXPECT_EQ(0, std::memcmp(built.data(), varno5_blitKernelWords, built.size()));
    // The SPIR-V magic number, read as a host word. Words embedded in the wrong byte order would
    // give 0x03022307 here.
    EXPECT_EQ(varno5_blitKernelWords[0], 0x07230203u);
    // The version word has the major number in bits 16 to 23 and the minor in bits 8 to 15, so 1.0
    // is 0x00010000.
    EXPECT_EQ(varno5_blitKernelWords[1], 0x00010000u) << "SPIR-V 1.0";
    const std::string path = writeEmbeddedModule();
    // The output is not looked at: the check is the exit status inside run.
    run("spirv-val " + path);
    std::remove(path.c_str());
}

TEST(BlitKernelLibrary, FunctionsEntryAndCapabilitiesAsDisassembled) {
    const std::string path = writeEmbeddedModule();
    // Raw ids keep the %12 form that the scans below expect; by default the disassembler may
    // replace numbers with names taken from the module.
    const std::string dis = run("spirv-dis --raw-id " + path);
    std::remove(path.c_str());
    ASSERT_FALSE(dis.empty());

    // The OpName of every OpFunction.
    std::map<std::string, std::string> names;
    std::set<std::string> functionIds;
    // "%N = OpFunction " and 'OpName %N "NAME"', in order, not overlapping.
    for (size_t at = 0; at < dis.size();) {
        std::string digits;
        size_t e;
        if (dis[at] == '%' && readRun(dis, at + 1, isDigit, &digits, &e) &&
            readLiteral(dis, e, " = OpFunction ", &e)) {
            functionIds.insert("%" + digits);
            at = e;
        } else if (readLiteral(dis, at, "OpName %", &e) && readRun(dis, e, isDigit, &digits, &e) &&
                   readLiteral(dis, e, " \"", &e) && dis.find('"', e) != std::string::npos) {
            // Function names contain brackets and semicolons, so the name is taken up to the
            // closing quote and not as a run of word characters.
            const size_t close = dis.find('"', e);
            names["%" + digits] = dis.substr(e, close - e);
            at = close + 1;
        } else {
            ++at;
        }
    }
    std::set<std::string> functions;
    // A function without an OpName yields an empty string here, which the expected set lacks, so
    // it makes the comparison fail instead of going unseen.
    for (const std::string &id : functionIds)
        functions.insert(names[id]);

    // The compiler writes the parameter types into the name: "(" alone means no parameters, "(f1;"
    // one float.
    std::set<std::string> expected = {"main",
                                      "get_blit_src_coord(",
                                      "get_blit_src_coord_i(",
                                      "get_blit_dst_coord(",
                                      "linearChannelToSRGB(f1;",
                                      "SRGBTolinearChannel(f1;",
                                      "copy_oq_query_pool_be(",
                                      "swap_indirect_dispatch_buf("};
    // The kernels take no parameters, so the table's plain name plus "(" must be found in the
    // module.
    for (const varno5_computeBlitKernelRow &row : varno5_computeBlitKernel)
        expected.insert(std::string(row.name) + "(");
    // Counted by id, since a set of names would hide two functions with the same name. The eight
    // fixed names above leave 40 functions for the kernels.
    EXPECT_EQ(functionIds.size(), 48u);
    EXPECT_EQ(functions, expected);

    EXPECT_NE(dis.find("OpEntryPoint GLCompute %"), std::string::npos);
    EXPECT_NE(dis.find("\"main\""), std::string::npos);
    // Searching again from one character past the first hit must find nothing.
    EXPECT_EQ(dis.find("OpEntryPoint", dis.find("OpEntryPoint") + 1), std::string::npos)
        << "one entry point";
    EXPECT_NE(dis.find("OpExecutionMode %"), std::string::npos);
    bool localSize = false;
    // A module may have several execution modes, so the loop looks on until it finds the local
    // size. 17 is the length of "OpExecutionMode %".
    for (size_t at = dis.find("OpExecutionMode %"); at != std::string::npos && !localSize;
         at = dis.find("OpExecutionMode %", at + 1)) {
        std::string digits;
        size_t e;
        localSize = readRun(dis, at + 17, isDigit, &digits, &e) &&
                    readLiteral(dis, e, " LocalSize 16 16 1", &e);
    }
    EXPECT_TRUE(localSize);
    EXPECT_NE(dis.find("OpExtInstImport \"GLSL.std.450\""), std::string::npos);
    std::set<std::string> caps;
    for (size_t at = dis.find("OpCapability "); at != std::string::npos;) {
        std::string cap;
        size_t e;
        // 13 is the length of "OpCapability ", so the name starts right there.
        if (readRun(dis, at + 13, isWord, &cap, &e)) {
            caps.insert(cap);
            at = dis.find("OpCapability ", e);
        } else {
            at = dis.find("OpCapability ", at + 1);
        }
    }
    // Shader is the base capability. Anything more, such as storing to images without a declared
    // format, would need a device feature and would appear here as an extra entry.
    EXPECT_EQ(caps, std::set<std::string>{"Shader"});
}

TEST(BlitKernelLibrary, BindingsMatchTheLayoutRecords) {
    // The module's source is compiled for its reflection listing and the binary thrown away. --ku
    // keeps functions that nothing calls. The source path must be a string literal, as it is
    // joined to the command at compile time.
    const std::string reflection =
        run("glslangValidator -V --ku -S comp -q -o /dev/null " ICDCORE_BLIT_KERNELS_SOURCE);
    std::map<uint32_t, std::string> byBinding;
    // "NAME: offset -1, type T, size 1, index [-]N, binding B" of every
    // sampler and image, in order, not overlapping.
    const std::string opaque = ": offset -1, type ";
    // from is the end of the last match; the walk back to the start of a name stops there, so it
    // can't run into text already used.
    for (size_t from = 0, at = reflection.find(opaque); at != std::string::npos;
         at = reflection.find(opaque, at + 1)) {
        size_t start = at;
        while (start > from && isWord(reflection[start - 1]))
            --start;
        std::string type, index, binding;
        size_t e;
        // start == at means that there was no name in front of the colon.
        if (start == at || !readRun(reflection, at + opaque.size(), isWord, &type, &e) ||
            !readLiteral(reflection, e, ", size 1, index ", &e))
            continue;
        // The index may be printed as a negative number, and its value is not needed.
        if (e < reflection.size() && reflection[e] == '-')
            ++e;
        if (!readRun(reflection, e, isDigit, &index, &e) ||
            !readLiteral(reflection, e, ", binding ", &e) ||
            !readRun(reflection, e, isDigit, &binding, &e))
            continue;
        byBinding[std::stoul(binding)] = type;
        from = e;
        // The loop header searches from at + 1, so this resumes exactly at e.
        at = e - 1;
    }
    // GL type codes: samplers 0x8b5e 0x8b5f 0x8dca 0x8dcb 0x8dd2 0x8dd3; images 0x904d 0x904e
    // 0x9058 0x9059 0x9063 0x9064.
    const std::set<std::string> samplerTypes = {"8b5e", "8b5f", "8dca", "8dcb", "8dd2", "8dd3"};
    const std::set<std::string> imageTypes = {"904d", "904e", "9058", "9059", "9063", "9064"};
    // "PARAMS: offset -1, type ffffffff, size S, index 0, binding B".
    const std::string params = "PARAMS: offset -1, type ffffffff, size ";
    std::string blockSize, blockBinding;
    bool block = false;
    // The block is listed with a type of ffffffff and not a GL code, so it needs a search of its
    // own. The loop stops at the first complete match.
    for (size_t at = reflection.find(params); at != std::string::npos && !block;
         at = reflection.find(params, at + 1)) {
        size_t e;
        block = readRun(reflection, at + params.size(), isDigit, &blockSize, &e) &&
                readLiteral(reflection, e, ", index 0, binding ", &e) &&
                readRun(reflection, e, isDigit, &blockBinding, &e);
    }
    ASSERT_TRUE(block);
    EXPECT_EQ(std::stoul(blockBinding), VARNO5_BLIT_PARAMS_BINDING);
    // The packer fills VARNO5_BLIT_PARAMS_BYTES. A block larger than that would make the shader
    // read beyond what was written; a smaller one is fine.
    EXPECT_LE(std::stoul(blockSize), VARNO5_BLIT_PARAMS_BYTES);
    for (const varno5_blitLayoutRecord &r : varno5_blitKernelLayout) {
        SCOPED_TRACE(r.binding);
        EXPECT_EQ(r.set, 0u);
        EXPECT_EQ(r.count, 1u);
        // 0x20 is the compute bit of Vulkan's shader stage flags.
        EXPECT_EQ(r.stageFlags, 0x20u);
        // 6 is the uniform buffer among Vulkan's descriptor types. The block was checked above and
        // has no entry among the samplers and images.
        if (r.type == 6)
            continue;
        // Fatal because the lookup that follows uses operator[], which would insert an empty type
        // for a missing binding.
        ASSERT_EQ(byBinding.count(r.binding), 1u);
        EXPECT_EQ(r.type == 1 ? samplerTypes.count(byBinding[r.binding])
                              : imageTypes.count(byBinding[r.binding]),
                  1u);
    }
    // A gap in the binding numbers, so code must not assume that they run without a break.
    EXPECT_EQ(byBinding.count(23), 0u) << "binding 23 is unused";
    // Every binding a table row names is one the module declares.
    for (const varno5_computeBlitKernelRow &row : varno5_computeBlitKernel)
        for (uint32_t b : {row.src0, row.src1, row.dst0, row.dst1})
            if (b != VARNO5_BLIT_NONE) {
                // VARNO5_BLIT_NONE marks a role the kernel doesn't have, and such roles are
                // skipped above.
                EXPECT_EQ(byBinding.count(b), 1u) << row.name << " binding " << b;
            }
}

// The packer puts every member where glslangValidator's std140 reflection
// says the module reads it.
TEST(BlitKernelLibrary, ParamsPackingAgreesWithReflection) {
    // The offsets come from the compiled source instead of constants in the test, so a member
    // added or moved in the shader without the same change in the packer fails here.
    const std::string reflection =
        run("glslangValidator -V --ku -S comp -q -o /dev/null " ICDCORE_BLIT_KERNELS_SOURCE);
    std::map<std::string, uint32_t> offsets;
    // "PARAMS.NAME: offset N," of every member, in order, not overlapping.
    for (size_t at = reflection.find("PARAMS."); at != std::string::npos;) {
        std::string name, offset;
        size_t e;
        // 7 is the length of "PARAMS.". The comma at the end makes sure that the whole number was
        // read.
        if (readRun(reflection, at + 7, isWord, &name, &e) &&
            readLiteral(reflection, e, ": offset ", &e) &&
            readRun(reflection, e, isDigit, &offset, &e) && readLiteral(reflection, e, ",", &e)) {
            offsets[name] = static_cast<uint32_t>(std::stoul(offset));
            at = reflection.find("PARAMS.", e);
        } else {
            at = reflection.find("PARAMS.", at + 1);
        }
    }
    // The same number as the members read back below. A new member in the block changes it and
    // calls for a new expectation.
    ASSERT_EQ(offsets.size(), 19u) << reflection;

    varno5_blitParams p{};
    // Extents are chosen to give a different ratio on each axis, source over destination: 64 / 32
    // = 2, 30 / 60 = 0.5 and 1 / 1 = 1. Swapped axes or an inverted ratio would show.
    p.srcExtent[0] = 64;
    p.srcExtent[1] = 30;
    p.srcExtent[2] = 1;
    p.dstExtent[0] = 32;
    p.dstExtent[1] = 60;
    p.dstExtent[2] = 1;
    p.writeMask = 0xA;
    p.invert[1] = 1;
    // This lands in the block member named dstFormat; the Vulkan format goes to dstVKFormat. The
    // two are easy to mix up.
    p.packing = 5;
    p.dstOffset[0] = -3;
    p.srcParts = 2;
    p.dstParts = 1;
    // Set on the third lane, so that a packer writing too few lanes is caught.
    p.srcOffset[2] = -7;
    p.dstSRGB = 1;
    p.srcSize[0] = 128;
    p.fmtConvert = 1;
    p.clearValue0[3] = 0xDEAD;
    p.clearValue1[0] = 0xBEEF;
    p.dstVKFormat = 37u << 8;
    p.blit3DImage = 1;
    p.blitFilter = 1;
    p.sliceWeight = 0.375f;
    // Left uninitialised, so a member or gap that the packer skips holds no dependable value.
    uint8_t block[VARNO5_BLIT_PARAMS_BYTES];
    varno5_packBlitParams(&p, block);
    // Reads one 32-bit lane of a member by its reflected offset; lane 2 of a vector is 8 bytes in.
    // at() throws for an unknown name, so a misspelt member fails the test instead of reading
    // offset 0.
    auto u32 = [&](const char *m, uint32_t lane) {
        uint32_t v;
        std::memcpy(&v, block + offsets.at(m) + 4 * lane, 4);
        return v;
    };
    auto f32 = [&](const char *m, uint32_t lane) {
        float v;
        std::memcpy(&v, block + offsets.at(m) + 4 * lane, 4);
        return v;
    };
    EXPECT_FLOAT_EQ(f32("scale", 0), 2.0f);
    EXPECT_FLOAT_EQ(f32("scale", 1), 0.5f);
    EXPECT_FLOAT_EQ(f32("scale", 2), 1.0f);
    EXPECT_EQ(u32("writeMask", 0), 0xAu);
    EXPECT_EQ(u32("invert", 1), 1u);
    EXPECT_EQ(u32("dstFormat", 0), 5u);
    EXPECT_EQ(static_cast<int32_t>(u32("dstOffset", 0)), -3);
    EXPECT_EQ(u32("srcParts", 0), 2u);
    EXPECT_EQ(u32("dstExtent", 1), 60u);
    EXPECT_EQ(u32("dstParts", 0), 1u);
    // The source offset, extent and size are floats in the block, while the destination offset and
    // extent are integers. Reading with the wrong type would not pass: 64 as a float is the word
    // 0x42800000.
    EXPECT_FLOAT_EQ(f32("srcOffset", 2), -7.0f);
    EXPECT_EQ(u32("dstSRGB", 0), 1u);
    EXPECT_FLOAT_EQ(f32("srcExtent", 0), 64.0f);
    EXPECT_FLOAT_EQ(f32("srcSize", 0), 128.0f);
    EXPECT_EQ(u32("fmtConvert", 0), 1u);
    EXPECT_EQ(u32("clearValue0", 3), 0xDEADu);
    EXPECT_EQ(u32("clearValue1", 0), 0xBEEFu);
    // The value passes through as given, with the shift already applied by whoever fills in the
    // params.
    EXPECT_EQ(u32("dstVKFormat", 0), 37u << 8);
    EXPECT_EQ(u32("blit3DImage", 0), 1u);
    EXPECT_EQ(u32("blitFilter", 0), 1u);
    EXPECT_FLOAT_EQ(f32("sliceWeight", 0), 0.375f);
    // The word before the 16-byte boundary at 96 belongs to no member, and the packer must write
    // it as zero.
    for (uint32_t pad : {92u}) {
        uint32_t v;
        std::memcpy(&v, block + pad, 4);
        EXPECT_EQ(v, 0u) << "padding at " << pad;
    }
}

// The scale is source over destination, so an extent of zero needs a case of its own: 5 / 0 would
// otherwise put infinity into the block.
TEST(BlitKernelLibrary, ZeroDestinationExtentGivesZeroScale) {
    varno5_blitParams p{};
    p.srcExtent[0] = 5;
    uint8_t block[VARNO5_BLIT_PARAMS_BYTES];
    varno5_packBlitParams(&p, block);
    float scale;
    // The x scale is the first word of the block.
    std::memcpy(&scale, block, 4);
    EXPECT_EQ(scale, 0.0f);
}

// ---- kernel choice

varno5_blitSide image(uint32_t format, uint32_t samples = 1, uint32_t is3D = 0) {
    // The stored and the application's format start out equal; withOwn makes them differ. The
    // level is 64 x 64 and the aspect colour unless a helper changes it.
    varno5_blitSide s{};
    s.isImage = 1;
    s.format = format;
    s.ownFormat = format;
    s.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    s.samples = samples;
    s.is3D = is3D;
    s.levelWidth = 64;
    s.levelHeight = 64;
    return s;
}

varno5_blitSide buffer() {
    // isImage zero is what makes a side a buffer. The format is zero too, so the chooser has to
    // take it from the other side or from ownFormat.
    return varno5_blitSide{};
}

// One question to the chooser and its expected answer. Zero can mean "not checked" because 0 is
// VK_FORMAT_UNDEFINED and a mask of zero would write nothing; a kernel of -1 is checked and means
// that there is none.
struct ChoiceCase {
    const char *what;
    varno5_blitSide src, dst;
    uint32_t raw;
    VkFilter filter;
    uint32_t resolveMode;
    uint32_t doubleRounding;
    int32_t kernel;
    uint32_t srcFormat, dstFormat; // 0: not checked
    uint32_t writeMask;            // 0: not checked
};

// The three helpers take a side by value and return the changed copy, so they can be nested inside
// the table.
varno5_blitSide withAspect(varno5_blitSide s, uint32_t aspect) {
    s.aspectMask = aspect;
    return s;
}
varno5_blitSide withBlitFlag(varno5_blitSide s) {
    s.blitFlag = 1;
    return s;
}
// Separates what the application asked for from what memory holds: withOwn(image(44), 37) is an
// R8G8B8A8 image kept as B8G8R8A8.
varno5_blitSide withOwn(varno5_blitSide s, uint32_t own) {
    s.ownFormat = own;
    return s;
}

TEST(BlitKernelChoice, Table) {
    const uint32_t D = VK_IMAGE_ASPECT_DEPTH_BIT, St = VK_IMAGE_ASPECT_STENCIL_BIT;
    const VkFilter N = VK_FILTER_NEAREST, L = VK_FILTER_LINEAR;
    // Formats are Vulkan numbers. Bit-exact RGBA8 moves use R16G16_UINT (81) on both sides. Packed
    // destinations are written through an integer view of their size: R5G6B5 (4) as R16_UINT (74),
    // and the 10-bit formats (58, 64) as R32_UINT (98). For D24S8, mask 7 covers the three depth
    // bytes and mask 8 the stencil byte, so writing one aspect preserves the other.
    const ChoiceCase cases[] = {
        {"1:1 NEAREST RGBA8", image(37), image(37), 0, N, 0, 0, 4, 81, 81, 15},
        {"LINEAR RGBA8 to BGRA8 sRGB", image(37), image(50), 0, L, 0, 0, 0, 37, 50, 15},
        {"the same with double rounding", image(37), image(50), 0, L, 0, 1, 1, 0, 0, 0},
        {"4-sample R32_SFLOAT resolve", image(100, 4), image(100), 0, N, 0, 0, 9, 0, 0, 0},
        {"the same, resolve mode 1", image(100, 4), image(100), 0, N, 1, 0, 10, 0, 0, 0},
        {"4-sample R32_UINT resolve", image(98, 4), image(98), 0, N, 0, 0, 11, 0, 0, 0},
        {"4-sample R32_SINT resolve", image(99, 4), image(99), 0, N, 0, 0, 10, 0, 0, 0},
        {"4-sample RG16 UNORM resolve", image(77, 4), image(77), 0, N, 0, 0, 12, 0, 0, 0},
        {"the same, resolve mode 1", image(77, 4), image(77), 0, N, 1, 0, 11, 0, 0, 0},
        {"4-sample A2B10G10R10 resolve", image(64, 4), image(64), 0, N, 0, 0, 8, 0, 98, 0},
        {"2D LINEAR into 3D", image(37), image(37, 1, 1), 0, L, 0, 0, 23, 0, 0, 0},
        {"uint into 3D A2B10G10R10_UINT", image(41), image(68, 1, 1), 0, L, 0, 0, 28, 0, 98, 0},
        {"sint 2D into 3D", image(42), image(42, 1, 1), 0, L, 0, 0, 26, 0, 0, 0},
        {"16-bit UNORM into 3D has no kernel", image(37), image(70, 1, 1), 0, L, 0, 0, -1, 0, 0, 0},
        {"buffer to buffer", buffer(), buffer(), 1, N, 0, 0, 38, 0, 0, 0},
        {"LINEAR RGBA8 to R5G6B5", image(37), image(4), 0, L, 0, 0, 2, 0, 74, 0},
        {"LINEAR RGBA8 to A2R10G10B10", image(37), image(58), 0, L, 0, 0, 2, 0, 98, 0},
        {"LINEAR RGBA16 UNORM to RGBA8", image(91), image(37), 0, L, 0, 0, 18, 0, 0, 0},
        {"LINEAR RG16 SNORM to RG16 UNORM", image(78), image(77), 0, L, 0, 0, 16, 0, 0, 0},
        {"LINEAR RGBA8 to RGBA16 UNORM", image(37), image(91), 0, L, 0, 0, 14, 0, 0, 0},
        {"LINEAR RG16 to RGBA16 UNORM", image(77), image(91), 0, L, 0, 0, 4, 0, 0, 0},
        {"LINEAR RGBA8 UINT to RGBA16 UINT", image(41), image(95), 0, L, 0, 0, 4, 0, 0, 0},
        {"LINEAR RGBA8 SINT to RGBA16 SINT", image(42), image(96), 0, L, 0, 0, 3, 0, 0, 0},
        {"UINT to UNORM: kinds differ", image(41), image(37), 0, L, 0, 0, 0, 0, 0, 0},
        {"buffer to R32_UINT image", buffer(), image(98), 0, L, 0, 0, 34, 0, 0, 0},
        {"buffer to R32_SINT image", buffer(), image(99), 0, L, 0, 0, 33, 0, 0, 0},
        {"buffer to R32_SFLOAT image", buffer(), image(100), 0, L, 0, 0, 31, 0, 0, 0},
        {"buffer to R5G6B5 image", buffer(), image(4), 0, L, 0, 0, 34, 74, 74, 0},
        // Copies go slice by slice: a buffer into one slice of a 3D image
        // keeps its buffer kernel; sRGB bytes are copied as UNORM.
        {"buffer into a 3D slice stored BGRA8", withOwn(buffer(), 37), withOwn(image(44, 1, 1), 37),
         0, N, 0, 0, 31, 37, 44, 0},
        {"sRGB buffer into an image stored sRGB BGRA8", withOwn(buffer(), 43),
         withOwn(image(50), 43), 0, N, 0, 0, 31, 37, 44, 0},
        {"R32_UINT image to buffer", image(98), buffer(), 0, L, 0, 0, 4, 0, 0, 0},
        {"D24S8 depth 1:1 NEAREST", withAspect(image(129), D), withAspect(image(129), D), 0, N, 0,
         0, 4, 81, 81, 7},
        {"D24S8 stencil 1:1 NEAREST", withAspect(image(129), St), withAspect(image(129), St), 0, N,
         0, 0, 4, 81, 81, 8},
        {"D16S8 depth has no kernel", withAspect(image(128), D), withAspect(image(128), D), 0, N, 0,
         0, -1, 0, 0, 0},
        {"X8D24 to D24S8 depth LINEAR", withAspect(image(125), D), withAspect(image(129), D), 0, L,
         0, 0, 4, 41, 41, 7},
        {"two-part image to buffer",
         withOwn(image(HW_INTERNAL_FORMAT_R32G32B32A32_UINT_TWO_PART), 107), buffer(), 1, N, 0, 0,
         29, 0, 0, 0},
        {"buffer to two-part image", buffer(),
         withOwn(image(HW_INTERNAL_FORMAT_R32G32B32A32_UINT_TWO_PART), 107), 1, N, 0, 0, 30, 0, 0,
         0},
        {"one-part blit into two parts samples", withBlitFlag(image(109)),
         withBlitFlag(image(HW_INTERNAL_FORMAT_R32G32B32A32_SFLOAT_TWO_PART)), 0, L, 0, 0, 0, 0, 0,
         0},
        {"MUTABLE sRGB view uses its own format", withOwn(image(37), 43), image(37), 0, L, 0, 0, 0,
         37, 37, 0},
        /* Raw copies between memory kept blue first (RGBA8 stored as
         * B8G8R8A8) and memory kept red first exchange red and blue. */
        {"raw copy, blue-first image into red-first image", withOwn(image(44), 37), image(37), 1, N,
         0, 0, 0, 44, 37, 0},
        {"raw copy, red-first sRGB into blue-first sRGB", image(43), withOwn(image(50), 43), 1, N,
         0, 0, 0, 37, 44, 0},
        {"raw copy, blue-first image into its buffer", withOwn(image(44), 37), buffer(), 1, N, 0, 0,
         0, 44, 37, 0},
        {"raw copy, buffer into a blue-first image", buffer(), withOwn(image(44), 37), 1, N, 0, 0,
         31, 37, 44, 0},
        {"raw copy within one byte order stays bit-exact", withOwn(image(44), 37),
         withOwn(image(44), 37), 1, N, 0, 0, 4, 81, 81, 0},
        /* B8G8R8A8 and R8G8B8A8 images each kept in their own order hold
         * the copy's bytes as they are: bit-exact. One kept in the other
         * order against one that is not: exchanged, whatever the orders of
         * the two memories. */
        {"raw copy, B8G8R8A8 image into R8G8B8A8 image", image(44), image(37), 1, N, 0, 0, 4, 81,
         81, 0},
        {"raw copy, R8G8B8A8 sRGB image into B8G8R8A8 image", image(43), image(44), 1, N, 0, 0, 4,
         81, 81, 0},
        {"raw copy, blue-first RGBA8 image into B8G8R8A8 image", withOwn(image(44), 37), image(44),
         1, N, 0, 0, 0, 44, 37, 0},
        {"raw copy, B8G8R8A8 image into blue-first RGBA8 image", image(44), withOwn(image(44), 37),
         1, N, 0, 0, 0, 44, 37, 0},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from nothing but a full write mask in each case, since the chooser writes its
        // answers into p. The depth and stencil rows rely on it narrowing 15 to 7 or 8.
        varno5_blitParams p{};
        p.writeMask = 15;
        const varno5_blitChip chip{c.doubleRounding};
        const int32_t k = varno5_chooseComputeBlitKernel(&c.src, &c.dst, c.raw, c.filter,
                                                         c.resolveMode, &chip, &p);
        // Not fatal, so the formats and mask of a wrong choice are reported as well.
        EXPECT_EQ(k, c.kernel);
        if (c.srcFormat != 0) {
            EXPECT_EQ(p.srcFormat, c.srcFormat);
        }
        if (c.dstFormat != 0) {
            EXPECT_EQ(p.dstFormat, c.dstFormat);
        }
        if (c.writeMask != 0) {
            EXPECT_EQ(p.writeMask, c.writeMask);
        }
    }
}

TEST(BlitKernelChoice, NearestCopyIsRawAndDropsSRGB) {
    varno5_blitSide s = image(43), d = image(43);
    varno5_blitParams p{};
    p.writeMask = 15;
    // Set beforehand to show that the chooser clears it: encoding to sRGB during a byte-for-byte
    // copy would change the texels.
    p.dstSRGB = 1;
    // The raw argument is 0, yet p.raw comes out as 1: the chooser itself finds that equal formats
    // with NEAREST can be copied as bits. A null chip is accepted here.
    ASSERT_EQ(varno5_chooseComputeBlitKernel(&s, &d, 0, VK_FILTER_NEAREST, 0, nullptr, &p), 4);
    EXPECT_EQ(p.raw, 1u);
    EXPECT_EQ(p.dstSRGB, 0u);
    EXPECT_EQ(p.formatDiffers, 1u) << "the image's own format is not the view's R16G16_UINT";
    EXPECT_EQ(p.blitFilter, 0u);
}

// A four-channel 32-bit texel is 128 bits. Viewed as R16G16B16A16_UINT (95), which has 64 bits, it
// becomes two parts, and fmtConvert tells the shader so.
TEST(BlitKernelChoice, ThreeDimensionalBlitOf128BitTexelsRunsAsTwoParts) {
    varno5_blitSide s = image(109, 1, 1), d = image(109, 1, 1);
    // Set on the source alone, and that is enough. Without it, a 3D destination leads to the 3D
    // kernels, as the row "2D LINEAR into 3D" with kernel 23 shows.
    s.blit3D = 1;
    varno5_blitParams p{};
    p.writeMask = 15;
    // The filter is LINEAR, yet the integer word-copy kernel is expected, so the choice follows
    // the replaced formats and not the original float ones.
    const int32_t k = varno5_chooseComputeBlitKernel(&s, &d, 0, VK_FILTER_LINEAR, 0, nullptr, &p);
    EXPECT_EQ(p.fmtConvert, 1u);
    EXPECT_EQ(p.srcFormat, 95u);
    EXPECT_EQ(p.dstFormat, 95u);
    EXPECT_EQ(k, 4) << "slice-by-slice blits keep the 2D kernel";
}

} // namespace
