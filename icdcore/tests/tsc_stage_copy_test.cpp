// Copies of a decoded compute stage, as the driver makes them to build a
// program variant (a recompile for a bound format or a null descriptor):
// every copy, and the original, links to a program the simulated GPU's
// shader core can run, whichever of them was destroyed first. A copy once
// took its original's compute module with it when destroyed, and a variant
// linked afterwards named no program: its launch was a lost device.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "glsl_spirv.h"
#include "gpu_hw.h"
#include "kal_shader_core.h"
#include "tsc_pipeline.h"
#include "tsc_program.h"

// This file's own helpers and cases, apart from those of the other sources
// compiled with it.
namespace tsc_stage_copy_test {

namespace {

const char *const kCompute = "#version 450\n"
                             "layout(local_size_x = 4) in;\n"
                             "layout(set = 0, binding = 0) buffer B { uint v[]; } b;\n"
                             "void main() { b.v[gl_GlobalInvocationID.x] += 1u; }\n";

constexpr uint32_t kComputeStage = 5;

tscSTAGE_SHADER *decode(const std::vector<uint32_t> &words) {
    tscSPEC_LIST list{"main", kComputeStage, 0, nullptr};
    tscDECODE_PARAMS p{};
    p.code = reinterpret_cast<uintptr_t>(words.data());
    p.codeSize = static_cast<uint32_t>(words.size() * 4);
    p.specList = reinterpret_cast<uintptr_t>(&list);
    p.flags = TSC_DECODE_BASE;
    tscSTAGE_SHADER *shader = nullptr;
    EXPECT_EQ(qxSPV_Decode(&p, &shader), 0);
    return shader;
}

/* Links the lone compute stage; true when the program's state words name
 * a program registered with the shader core. The link is released. */
bool linksToARegisteredProgram(tscSTAGE_SHADER *stage) {
    tscLINK_PARAMS lp{};
    lp.version = 10;
    lp.shaders[kComputeStage] = reinterpret_cast<uint64_t>(stage);
    tscPEP pep{};
    tscHW_PIPELINE_SHADERS_STATES states{};
    const size_t before = kal_shader_core_live_programs();
    EXPECT_EQ(tscLinkProgram(&lp, &pep, &states), 0);
    const auto *w = static_cast<const uint32_t *>(states.stateBuffer);
    const bool named =
        states.stateBytes >= 8 && w != nullptr &&
        w[0] == (HW_CMD_LOAD_STATE_HEADER | hw_cmd_load_state_count(1) | HW_SH_PROGRAM) &&
        w[1] != 0 && kal_shader_core_live_programs() == before + 1;
    /* The back end's system context is only checked for presence here. */
    int context = 0;
    tscFinalizeHwPipelineShadersStates(&context, &states);
    tscFinalizePEP(&pep);
    EXPECT_EQ(kal_shader_core_live_programs(), before);
    return named;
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

} // namespace

} // namespace tsc_stage_copy_test
