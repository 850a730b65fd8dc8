// The opcode walk behind the application rules: word streams built here
// (each detector at its expected counts and one off), malformed streams,
// and real modules from glslangValidator counted independently by spirv-dis.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "glsl_spirv.h"
#include "varno5_tweak_spirv.h"
#include "varno5_tweak_words.h"
#include "vk_shader_module.h"

namespace {

// The tests wrap word vectors in bare __vkShaderModule structures, without a device, and pass them
// to the detectors or straight to the counting functions. One table of detectors and counts serves
// both the test of exact counts and the test of broken streams. For real shaders the expected
// counts come from the text spirv-dis writes to a temporary file, so both glslangValidator and
// spirv-dis have to be installed. A module only borrows its words, so each vector has to stay
// alive and unchanged while its module is in use.
constexpr uint32_t kOpNop = 0;

using icdtest::OpCount;

// Gives no byte size, unlike the match tests, because the detectors judge by counts alone.
std::vector<uint32_t> buildModule(const std::vector<OpCount> &ops) {
    return icdtest::opcodeStream(ops);
}

// Takes a reference to a named vector because the module keeps a pointer into it; after the vector
// is assigned or resized, the module has to be made again.
__vkShaderModule moduleOf(std::vector<uint32_t> &words) {
    __vkShaderModule m{};
    m.code = words.data();
    m.codeSize = words.size() * 4;
    return m;
}

using Detector = uint32_t (*)(const __vkShaderModule *);

// Expected counts as the recognised cases have them, written out here
// independently of the driver's shape tables.
struct DetectorCase {
    const char *name;
    Detector detect;
    // Each entry names a different opcode, so changing one entry by one changes exactly one total.
    std::vector<OpCount> counts;
};

const std::vector<DetectorCase> &detectorCases() {
    // Built on the first call and shared by the tests that loop over it.
    static const std::vector<DetectorCase> cases = {
        {"lotsIds", compute_lotsIds_match_shaderDetect, {{43, 19}, {246, 1}, {128, 9000}}},
        {"timeline",
         timeline_semaphore_timeout_match_shaderDetect,
         {{61, 14}, {62, 7}, {128, 3}, {246, 3}, {98, 1}}},
        {"dfdx",
         graphicsfuzz_cov_dfdx_dfdy_after_nested_loops_match_shaderDetect,
         {{61, 2}, {62, 3}, {128, 117}, {246, 39}, {207, 1}, {208, 1}}},
        {"zeroInit",
         compute_zero_initialize_workgroup_memory_match_shaderDetect,
         {{61, 24}, {62, 11}, {128, 5}, {246, 2}, {234, 2}}},
        {"fract",
         deqp_vk_glsl_builtin_precision_fract_highp_match_shaderDetect,
         {{12, 1}, {61, 11}, {62, 4}, {128, 2}}},
        {"robustCompute",
         deqp_vk_robustness_image_robustness_compute_match_shaderDetect,
         {{62, 78}, {88, 9}, {95, 3}, {246, 1}}},
        {"robustVertex",
         deqp_vk_robustness_image_robustness_graphic_vert_match_shaderDetect,
         {{62, 80}, {88, 9}, {95, 3}, {246, 1}}},
        {"bitwise",
         deqp_vk_long_shader_bitwise_match_shaderDetect,
         {{57, 589},
          {61, 1771},
          {62, 1769},
          {65, 1179},
          {169, 589},
          {170, 1},
          {171, 1},
          {199, 589},
          {247, 1},
          {248, 4},
          {250, 1},
          {253, 1}}},
        {"occlusion",
         occlusion_query_no_attachments_multisample_shaderDetect,
         {{16, 1}, {32, 1}, {43, 2}, {62, 1}}},
    };
    return cases;
}

TEST(TweakSpirvWalk, EachDetectorAcceptsItsCountsAndNoOther) {
    for (const DetectorCase &c : detectorCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> exact = buildModule(c.counts);
        __vkShaderModule m = moduleOf(exact);
        EXPECT_EQ(c.detect(&m), 1u);

        // Instructions the detector does not count change nothing.
        std::vector<OpCount> withOthers = c.counts;
        withOthers.push_back({kOpNop, 3});
        // 0xFFFF is the largest opcode the 16-bit field of an instruction word can hold; neither
        // it nor opcode 0 is in any detector's counts.
        withOthers.push_back({0xFFFF, 2});
        std::vector<uint32_t> other = buildModule(withOthers);
        m = moduleOf(other);
        EXPECT_EQ(c.detect(&m), 1u);

        for (size_t k = 0; k < c.counts.size(); ++k) {
            // For an opcode expected once, the step down removes it from the stream entirely.
            for (int delta : {-1, +1}) {
                std::vector<OpCount> off = c.counts;
                off[k].count += delta;
                std::vector<uint32_t> words = buildModule(off);
                m = moduleOf(words);
                // The 9000 of opcode 128 is a minimum: 8999 gives 0 and 9001 still gives 1. Every
                // other count in the table is exact, so a step either way must give 0.
                EXPECT_EQ(c.detect(&m),
                          c.counts[k].opcode == 128 && c.counts[k].count == 9000 && delta > 0 ? 1u
                                                                                              : 0u)
                    << "opcode " << c.counts[k].opcode << " count " << off[k].count;
            }
        }
        EXPECT_EQ(c.detect(nullptr), 0u);
    }
}

// Malformed or too short streams are never recognised, and nothing past
// the module's words is read (the words live in an exact-size heap block,
// so an overrun shows under ASan).
TEST(TweakSpirvWalk, MalformedStreamsAreNotRecognised) {
    // These are the counts of the occlusion shape, so without the edit that detector would accept
    // the stream; its 0 is caused by the damage alone.
    const std::vector<OpCount> counts = {{16, 1}, {32, 1}, {43, 2}, {62, 1}};
    struct Case {
        const char *name;
        // Damages a freshly built stream in place; it may change the length, since the size is
        // taken afterwards.
        void (*edit)(std::vector<uint32_t> &w);
    } cases[] = {
        {"header only (20 bytes)", [](std::vector<uint32_t> &w) { w.resize(5); }},
        {"word count 0 in the middle",
         [](std::vector<uint32_t> &w) { w.insert(w.begin() + 6, 0u); }},
        {"word count 0 last", [](std::vector<uint32_t> &w) { w.push_back(0u); }},
        {"last instruction runs past the end",
         [](std::vector<uint32_t> &w) { w.push_back(4u << 16 | kOpNop); }},
        {"counted instruction runs past the end",
         [](std::vector<uint32_t> &w) {
             w.push_back(0x30000u | 62u);
             // Both lines give the same word, 0x0003003E: a length of 3 in the upper half and
             // opcode 62 in the lower. Its two operand words are missing, so the instruction ends
             // past the stream.
             w[w.size() - 1] = 3u << 16 | 62u;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = buildModule(counts);
        c.edit(words);
        // The added byte counts only for an empty vector, where it keeps malloc from being asked
        // for zero bytes.
        uint32_t *exact = static_cast<uint32_t *>(std::malloc(words.size() * 4 + (words.empty())));
        std::memcpy(exact, words.data(), words.size() * 4);
        __vkShaderModule m{};
        m.code = exact;
        m.codeSize = words.size() * 4;
        for (const DetectorCase &d : detectorCases())
            EXPECT_EQ(d.detect(&m), 0u) << d.name;
        std::free(exact);
    }
    // A size that is not a whole number of words: the tail bytes are not an
    // instruction, the whole words still are.
    std::vector<uint32_t> words = buildModule(counts);
    __vkShaderModule m = moduleOf(words);
    // The three extra bytes do not exist in the vector, so the walk has to round the size down to
    // whole words.
    m.codeSize += 3;
    EXPECT_EQ(occlusion_query_no_attachments_multisample_shaderDetect(&m), 1u);
    // 23 bytes round down to five words, which is the SPIR-V header with no instruction after it.
    m.codeSize = 23;
    EXPECT_EQ(occlusion_query_no_attachments_multisample_shaderDetect(&m), 0u);
    m.code = nullptr;
    // The full size is put back so that the null code pointer is the only thing wrong.
    m.codeSize = words.size() * 4;
    EXPECT_EQ(occlusion_query_no_attachments_multisample_shaderDetect(&m), 0u);
}

TEST(TweakSpirvWalk, RangesOfTheCubeShapeAreInclusive) {
    // OpVariable 3 or 4 and OpLoad 2 or 3 pass; nothing else does.
    for (uint32_t variables = 2; variables <= 5; ++variables) {
        // Both loops go one step beyond each end of their range, so 4 of the 16 combinations pass:
        // 3 or 4 variables with 2 or 3 loads.
        for (uint32_t loads = 1; loads <= 4; ++loads) {
            std::vector<uint32_t> w = buildModule(
                {{27, 1}, {59, variables}, {61, loads}, {62, 1}, {87, 1}, {129, 1}, {133, 1}});
            const bool expect = variables >= 3 && variables <= 4 && loads >= 2 && loads <= 3;
            EXPECT_EQ(varno5_spirv_matches(w.data(), w.size() * 4, &varno5_cubeFragmentShape),
                      expect ? 1u : 0u)
                << variables << " variables, " << loads << " loads";
        }
    }
}

// Opcode counts of a module as spirv-dis prints them.
std::map<std::string, uint32_t> disassembledCounts(const std::vector<uint32_t> &words) {
    // The process id keeps test processes that run at the same time from sharing files. Calls
    // within one process reuse the name, which works because the files are removed before
    // returning.
    const std::string base = ::testing::TempDir() + "tweak" + std::to_string(getpid());
    {
        // The inner scope closes the stream, so the whole module is on disk before spirv-dis opens
        // it.
        std::ofstream out(base + ".spv", std::ios::binary);
        out.write(reinterpret_cast<const char *>(words.data()),
                  static_cast<std::streamsize>(words.size() * 4));
    }
    EXPECT_EQ(std::system(("spirv-dis --raw-id -o " + base + ".txt " + base + ".spv").c_str()), 0)
        << "spirv-dis must be installed";
    std::ifstream in(base + ".txt");
    std::map<std::string, uint32_t> counts;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        for (std::string f; fields >> f;) {
            // In a line such as "%5 = OpLoad ..." the first two fields are skipped and the third
            // is counted. Stopping there counts each line at most once, whatever its operands look
            // like.
            if (f.rfind("Op", 0) == 0) {
                ++counts[f];
                break;
            }
        }
    }
    std::remove((base + ".spv").c_str());
    std::remove((base + ".txt").c_str());
    // Catches a run that left no text, where each expected count would otherwise quietly be zero.
    EXPECT_FALSE(counts.empty());
    return counts;
}

struct GlslCase {
    const char *name;
    const char *stage;
    const char *source;
};

// Loops, a shared atomic, a sampled cube map and derivatives bring in opcodes that a plain shader
// lacks, such as OpAtomicIAdd and OpDPdx.
const GlslCase kGlslCases[] = {
    {"loop compute", "comp", R"(#version 450
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer B { uint v[]; } b;
shared uint s[4];
void main() {
    s[gl_LocalInvocationID.x] = 0u;
    barrier();
    for (uint i = 0u; i < 8u; ++i)
        atomicAdd(s[i & 3u], i + gl_LocalInvocationID.x);
    barrier();
    b.v[gl_GlobalInvocationID.x] = s[gl_LocalInvocationID.x];
})"},
    {"textured fragment", "frag", R"(#version 450
layout(binding = 0) uniform samplerCube tex;
layout(location = 0) in vec3 dir;
layout(location = 0) out vec4 color;
void main() {
    color = vec4(texture(tex, dir).x * 0.5 + 0.25);
})"},
    {"derivative fragment", "frag", R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() {
    float a = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            a += float(i + j) * uv.x;
    color = vec4(dFdx(a), dFdy(a), fract(uv.y), 1.0);
})"},
};

// The walk's counts of real modules equal spirv-dis's, for every opcode
// the shapes use.
TEST(TweakSpirvWalk, CountsOfRealModulesAgreeWithTheDisassembler) {
    // Pairs the name spirv-dis prints with the opcode number the walk compares, so the two counts
    // can be set side by side.
    const std::map<std::string, uint16_t> opcodes = {
        {"OpExtInst", 12},
        {"OpExecutionMode", 16},
        {"OpTypePointer", 32},
        {"OpConstant", 43},
        {"OpVariable", 59},
        {"OpLoad", 61},
        {"OpStore", 62},
        {"OpAccessChain", 65},
        {"OpIAdd", 128},
        {"OpFAdd", 129},
        {"OpFMul", 133},
        {"OpDPdx", 207},
        {"OpDPdy", 208},
        {"OpAtomicIAdd", 234},
        {"OpLoopMerge", 246},
        {"OpLabel", 248},
        {"OpImageSampleImplicitLod", 87},
        {"OpTypeSampledImage", 27},
    };
    for (const GlslCase &c : kGlslCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> words = icdtest::glslToSpirv(c.source, c.stage);
        // Five words are just the header, so a failed or empty compilation stops the test here.
        ASSERT_GT(words.size(), 5u);
        std::map<std::string, uint32_t> expected = disassembledCounts(words);
        for (const auto &op : opcodes) {
            varno5_histogram one{};
            one.binCount = 1;
            // The widest possible range, as only the count is wanted here and not a verdict on it.
            one.bins[0] = {op.second, 0, UINT32_MAX};
            uint32_t count = 0;
            ASSERT_EQ(varno5_spirv_count(words.data(), words.size() * 4, &one, &count), 1u);
            // Indexing the map adds a zero for a name that was not printed, so opcodes absent from
            // the shader are checked too.
            EXPECT_EQ(count, expected[op.first]) << op.first;
            // The same bin now tests the comparison: a range of exactly the count must match, and
            // one that starts a single instruction higher must not.
            one.bins[0] = {op.second, count, count};
            EXPECT_EQ(varno5_spirv_matches(words.data(), words.size() * 4, &one), 1u);
            one.bins[0] = {op.second, count + 1, count + 1};
            EXPECT_EQ(varno5_spirv_matches(words.data(), words.size() * 4, &one), 0u);
        }
    }
}

// A fragment shader that writes one constant colour has the shape of the
// no-attachments occlusion case; one more constant breaks it.
TEST(TweakSpirvWalk, RealFragmentShaderMatchesTheOcclusionShape) {
    // The colour needs just two scalar constants, 1.0 and 0.0, which gives the two OpConstant the
    // shape asks for.
    std::vector<uint32_t> words = icdtest::glslToSpirv(R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.0, 0.0, 1.0); })",
                                                       "frag");
    __vkShaderModule m = moduleOf(words);
    EXPECT_EQ(occlusion_query_no_attachments_multisample_shaderDetect(&m), 1u);
    // The 0.5 is a third scalar constant, so opcode 43 occurs three times instead of two.
    words = icdtest::glslToSpirv(R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.0, 0.5, 1.0); })",
                                 "frag");
    // The assignment above may have moved the words, so the old module's pointer and size no
    // longer hold.
    m = moduleOf(words);
    EXPECT_EQ(occlusion_query_no_attachments_multisample_shaderDetect(&m), 0u);
}

} // namespace
