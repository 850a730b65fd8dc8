// Copies of a decoded compute stage, as the driver makes them to build a
// program variant (a recompile for a bound format or a null descriptor):
// every copy, and the original, links to a program the simulated GPU's
// shader core can run, whichever of them was destroyed first. A copy once
// took its original's compute module with it when destroyed, and a variant
// linked afterwards named no program: its launch was a lost device.
//
// Saved stages, as the pipeline cache keeps them in its data: a stage
// loaded once the stage it was saved from is gone links to a program of
// its own running the same module (a loaded stage once named its
// original's module by a number that only its own process knew), and every
// damaged byte, size or form of a saved stage is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "glsl_spirv.h"
#include "gpu_hw.h"
#include "kal_shader_core.h"
#include "tsc_pipeline.h"
#include "tsc_pipeline_testctl.h"
#include "tsc_program.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace tsc_stage_copy_test {

namespace {

const char *const kCompute = "#version 450\n"
                             "layout(local_size_x = 4) in;\n"
                             "layout(set = 0, binding = 0) buffer B { uint v[]; } b;\n"
                             "void main() { b.v[gl_GlobalInvocationID.x] += 1u; }\n";

const char *const kVertex = "#version 450\n"
                            "layout(location = 0) out vec4 c;\n"
                            "void main() { gl_Position = vec4(0.5); c = vec4(0.25); }\n";
const char *const kFragment = "#version 450\n"
                              "layout(location = 0) in vec4 c;\n"
                              "layout(location = 0) out vec4 o;\n"
                              "void main() { o = c * 2.0; }\n";

constexpr uint32_t kVertexStage = 0;
constexpr uint32_t kFragmentStage = 4;
constexpr uint32_t kComputeStage = 5;

tscSTAGE_SHADER *decode(const std::vector<uint32_t> &words, uint32_t slot = kComputeStage) {
    tscSPEC_LIST list{"main", slot, 0, nullptr};
    tscDECODE_PARAMS p{};
    p.code = reinterpret_cast<uintptr_t>(words.data());
    p.codeSize = static_cast<uint32_t>(words.size() * 4);
    p.specList = reinterpret_cast<uintptr_t>(&list);
    p.flags = TSC_DECODE_BASE;
    tscSTAGE_SHADER *shader = nullptr;
    EXPECT_EQ(qxSPV_Decode(&p, &shader), 0);
    return shader;
}

/* Links the stages (a lone compute stage, or vertex and fragment stages);
 * true when the program's state words name a program registered with the
 * shader core. The link is released. */
bool linksToARegisteredProgram(std::vector<tscSTAGE_SHADER *> stages) {
    tscLINK_PARAMS lp{};
    lp.version = 10;
    bool compute = false;
    for (tscSTAGE_SHADER *s : stages) {
        lp.shaders[s->stage] = reinterpret_cast<uint64_t>(s);
        compute = compute || s->stage == kComputeStage;
    }
    tscPEP pep{};
    tscHW_PIPELINE_SHADERS_STATES states{};
    const size_t before = kal_shader_core_live_programs();
    EXPECT_EQ(tscLinkProgram(&lp, &pep, &states), 0);
    const auto *w = static_cast<const uint32_t *>(states.stateBuffer);
    const uint32_t reg = compute ? HW_SH_PROGRAM : HW_SH_GRAPHICS_PROGRAM;
    const bool named = states.stateBytes >= 8 && w != nullptr &&
                       w[0] == (HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) | reg) &&
                       w[1] != 0 && (!compute || kal_shader_core_live_programs() == before + 1);
    /* The back end's system context is only checked for presence here. */
    int context = 0;
    tscFinalizeHwPipelineShadersStates(&context, &states);
    tscFinalizePEP(&pep);
    EXPECT_EQ(kal_shader_core_live_programs(), before);
    return named;
}
bool linksToARegisteredProgram(tscSTAGE_SHADER *stage) {
    return linksToARegisteredProgram(std::vector<tscSTAGE_SHADER *>{stage});
}

/* Compiles the stage in place, as pipeline creation does before a link. */
void compile(tscSTAGE_SHADER *stage) {
    tscCOMPILE_PARAMS cp{};
    cp.version = 10;
    cp.shader = reinterpret_cast<uint64_t>(stage);
    EXPECT_EQ(tscCompileShader(&cp, 0), 0);
}

/* The saved form of the stage. */
std::vector<uint8_t> saved(const tscSTAGE_SHADER *stage) {
    uint32_t size = 0;
    EXPECT_EQ(tscQueryShaderBinarySize(stage, &size), 0);
    std::vector<uint8_t> bytes(size, 0xCD);
    EXPECT_EQ(tscSaveStageShader(stage, bytes.data(), size), 0);
    return bytes;
}

/* The stage loaded from the bytes, or null when they are refused (a
 * refusal leaves no output). */
tscSTAGE_SHADER *loaded(const std::vector<uint8_t> &bytes) {
    tscSTAGE_SHADER *s = reinterpret_cast<tscSTAGE_SHADER *>(&s);
    const int32_t r = tscLoadStageShader(bytes.empty() ? nullptr : bytes.data(),
                                         static_cast<uint32_t>(bytes.size()), &s);
    EXPECT_EQ(r == 0, s != nullptr);
    return s;
}

TEST(StageShaderCopies, EachLinksToARegisteredProgramWhicheverGoesFirst) {
    const std::vector<uint32_t> words = icdtest::glslToSpirv(kCompute, "comp");
    ASSERT_FALSE(words.empty());
    struct Case {
        const char *name;
        bool destroyOriginalFirst;
    } cases[] = {{"the copy destroyed, the original linked", false},
                 {"the original destroyed, the copy linked", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tscSTAGE_SHADER *original = decode(words);
        ASSERT_NE(original, nullptr);
        tscSTAGE_SHADER *copy = nullptr;
        ASSERT_EQ(tscCopyStageShader(original, &copy), 0);
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(linksToARegisteredProgram(copy));
        tscSTAGE_SHADER *&gone = c.destroyOriginalFirst ? original : copy;
        tscSTAGE_SHADER *&kept = c.destroyOriginalFirst ? copy : original;
        EXPECT_EQ(tscDestroyStageShader(gone), 0);
        gone = nullptr;
        EXPECT_TRUE(linksToARegisteredProgram(kept));
        /* A copy of the survivor still has the module too. */
        tscSTAGE_SHADER *again = nullptr;
        ASSERT_EQ(tscCopyStageShader(kept, &again), 0);
        EXPECT_EQ(tscDestroyStageShader(kept), 0);
        kept = nullptr;
        EXPECT_TRUE(linksToARegisteredProgram(again));
        EXPECT_EQ(tscDestroyStageShader(again), 0);
    }
}

TEST(SavedStages, LoadedOnceTheOriginalsAreGoneTheyLinkTheSameModules) {
    const std::vector<uint32_t> compute = icdtest::glslToSpirv(kCompute, "comp");
    const std::vector<uint32_t> vertex = icdtest::glslToSpirv(kVertex, "vert");
    const std::vector<uint32_t> fragment = icdtest::glslToSpirv(kFragment, "frag");
    ASSERT_FALSE(compute.empty() || vertex.empty() || fragment.empty());
    const int64_t modules = tsc_pipe_testctl_live_modules();
    struct Program {
        const char *name;
        std::vector<std::pair<const std::vector<uint32_t> *, uint32_t>> stages;
    } programs[] = {
        {"compute", {{&compute, kComputeStage}}},
        {"vertex and fragment", {{&vertex, kVertexStage}, {&fragment, kFragmentStage}}}};
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        std::vector<std::vector<uint8_t>> data;
        for (const auto &st : p.stages) {
            tscSTAGE_SHADER *original = decode(*st.first, st.second);
            ASSERT_NE(original, nullptr);
            compile(original);
            data.push_back(saved(original));
            EXPECT_EQ(saved(original), data.back()) << "a stage always saves the same bytes";
            EXPECT_EQ(tscDestroyStageShader(original), 0);
        }
        EXPECT_EQ(tsc_pipe_testctl_live_modules(), modules) << "the originals' modules are gone";
        /* Loaded twice, as two processes (or two caches of one) would: each
         * load is a stage of its own, and the second outlives the first. */
        std::vector<tscSTAGE_SHADER *> first, second;
        for (const std::vector<uint8_t> &d : data) {
            first.push_back(loaded(d));
            second.push_back(loaded(d));
            ASSERT_NE(first.back(), nullptr);
            ASSERT_NE(second.back(), nullptr);
            EXPECT_NE(first.back()->id, second.back()->id);
            EXPECT_EQ(saved(first.back()), d) << "the same record and module";
        }
        EXPECT_TRUE(linksToARegisteredProgram(first));
        for (tscSTAGE_SHADER *&s : first)
            EXPECT_EQ(tscDestroyStageShader(s), 0);
        EXPECT_TRUE(linksToARegisteredProgram(second));
        for (tscSTAGE_SHADER *&s : second)
            EXPECT_EQ(tscDestroyStageShader(s), 0);
        EXPECT_EQ(tsc_pipe_testctl_live_modules(), modules) << "the loaded stages' modules too";
    }
}

TEST(SavedStages, EveryDamagedByteSizeOrFormIsRefused) {
    const std::vector<uint32_t> words = icdtest::glslToSpirv(kCompute, "comp");
    ASSERT_FALSE(words.empty());
    tscSTAGE_SHADER *original = decode(words);
    ASSERT_NE(original, nullptr);
    const std::vector<uint8_t> good = saved(original);
    EXPECT_EQ(tscDestroyStageShader(original), 0);
    const int64_t shaders = tsc_pipe_testctl_live_shaders();
    const int64_t modules = tsc_pipe_testctl_live_modules();
    size_t refused = 0, cases = 0;
    auto expectRefused = [&](const std::vector<uint8_t> &bytes) {
        ++cases;
        tscSTAGE_SHADER *s = loaded(bytes);
        refused += s == nullptr;
        tscDestroyStageShader(s);
    };
    for (size_t at = 0; at < good.size(); ++at)
        for (uint8_t bit : {0x01, 0x80}) {
            std::vector<uint8_t> b = good;
            b[at] ^= bit;
            expectRefused(b);
        }
    for (size_t size = 0; size < good.size(); size += size < 64 ? 1 : 61)
        expectRefused(std::vector<uint8_t>(good.begin(), good.begin() + size));
    std::vector<uint8_t> longer = good;
    longer.resize(good.size() + 8, 0);
    expectRefused(longer);
    uint32_t x = 0x9E3779B9u;
    for (int k = 0; k < 64; ++k) {
        std::vector<uint8_t> b(good.size());
        for (uint8_t &v : b)
            v = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        expectRefused(b);
    }
    /* A stage's record alone, without the module it runs (as an older
     * build saved it). */
    tscSTAGE_SHADER *again = decode(words);
    ASSERT_NE(again, nullptr);
    const auto *record = reinterpret_cast<const uint8_t *>(again);
    const std::vector<uint8_t> recordOnly(record, record + sizeof *again);
    EXPECT_EQ(tscDestroyStageShader(again), 0);
    expectRefused(recordOnly);
    EXPECT_EQ(refused, cases) << "damaged saved stages loaded";
    EXPECT_EQ(tsc_pipe_testctl_live_shaders(), shaders);
    EXPECT_EQ(tsc_pipe_testctl_live_modules(), modules);
    tscSTAGE_SHADER *s = loaded(good);
    ASSERT_NE(s, nullptr) << "the undamaged form loads";
    EXPECT_TRUE(linksToARegisteredProgram(s));
    EXPECT_EQ(tscDestroyStageShader(s), 0);
}

} // namespace

} // namespace tsc_stage_copy_test
