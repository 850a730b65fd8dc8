// Atomic memory functions by value: each function, in its int and its uint
// form, on a storage-block member and on a shared variable, over edge
// values (wrap-around, signed extremes, the sign bit compared as unsigned),
// run in the reference interpreter and by lavapipe (glslangValidator's
// SPIR-V), which must leave the same words in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "lavapipe_runner.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

using Words = std::vector<uint32_t>;

struct Case {
    const char *name;
    const char *function;
    bool isInt;
    uint32_t memory, value, compare; // compare: atomicCompSwap only
};

const Case kCases[] = {
    {"AddWraps", "atomicAdd", false, 0xFFFFFFFFu, 2u, 0},
    {"AddNegative", "atomicAdd", true, 0x80000000u, 0xFFFFFFFFu, 0},
    {"MinUnsignedSignBit", "atomicMin", false, 0x80000000u, 1u, 0},
    {"MinSignedExtreme", "atomicMin", true, 5u, 0x80000000u, 0},
    {"MinSignedKeeps", "atomicMin", true, 0xFFFFFFFEu, 3u, 0},
    {"MaxUnsigned", "atomicMax", false, 7u, 0xFFFFFFFFu, 0},
    {"MaxSignedKeeps", "atomicMax", true, 1u, 0xFFFFFFFFu, 0},
    {"MaxSignedExtreme", "atomicMax", true, 0x80000000u, 0x7FFFFFFFu, 0},
    {"And", "atomicAnd", false, 0xF0F0F0F0u, 0x3C3C3C3Cu, 0},
    {"AndSigned", "atomicAnd", true, 0xFFFFFFFFu, 0x80000001u, 0},
    {"Or", "atomicOr", false, 0x00FF0000u, 0x80000001u, 0},
    {"Xor", "atomicXor", true, 0xAAAAAAAAu, 0xFFFFFFFFu, 0},
    {"Exchange", "atomicExchange", false, 0x12345678u, 0xDEADBEEFu, 0},
    {"ExchangeSigned", "atomicExchange", true, 0x7FFFFFFFu, 0x80000000u, 0},
    {"CompSwapEqual", "atomicCompSwap", false, 3u, 9u, 3u},
    {"CompSwapUnequal", "atomicCompSwap", false, 3u, 9u, 4u},
    {"CompSwapSigned", "atomicCompSwap", true, 0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFFu},
};

// Words of Data: m (the block-member operand), v, c, old (its result),
// sm (the shared variable's start and end value), sold (its result).
enum { kM, kV, kC, kOld, kSm, kSold, kWords };

std::string SourceOf(const Case &k) {
    const std::string t = k.isInt ? "int" : "uint";
    const bool swap = std::string(k.function) == "atomicCompSwap";
    const std::string args = swap ? ", d.c, d.v)" : ", d.v)";
    return "#version 310 es\nlayout(local_size_x = 1) in;\n"
           "layout(std430, binding = 0) buffer Data { " +
           t + " m; " + t + " v; " + t + " c; " + t + " old; " + t + " sm; " + t +
           " sold; } d;\n"
           "shared " +
           t + " s;\nvoid main() {\n    d.old = " + k.function + "(d.m" + args +
           ";\n    s = d.sm;\n    d.sold = " + k.function + "(s" + args + ";\n    d.sm = s;\n}\n";
}

Words Filled(const Case &k) {
    Words w(kWords, 0);
    w[kM] = w[kSm] = k.memory;
    w[kV] = k.value;
    w[kC] = k.compare;
    return w;
}

class Atomics : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

// Runs the case in the interpreter: Data at address 0, shared memory at 256.
void RunOurs(const Case &k, Words *data) {
    const std::string source = SourceOf(k);
    std::string log;
    const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &log);
    ASSERT_NE(owner, nullptr) << log << source;
    const qxSHADER *shader = owner.get();
    const int32_t address = codegen_test::SymbolIndex(shader, true, "#Data$address");
    const int32_t local = codegen_test::SymbolIndex(shader, true, "##sh_local_address$address");
    ASSERT_TRUE(address >= 0 && local >= 0);
    constexpr uint32_t kLocal = 256;
    Words memory(kLocal / 4 + 4, 0xCDCDCDCDu);
    std::copy(data->begin(), data->end(), memory.begin());
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->memory = memory.data();
    st->memoryWords = (uint32_t)memory.size();
    st->uniforms[address][0][0] = 0;
    st->uniforms[local][0][0] = kLocal;
    ASSERT_EQ(tscInterpRun(shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
    std::copy(memory.begin(), memory.begin() + (long)data->size(), data->begin());
}

TEST_P(Atomics, InterpreterLeavesTheWordsLavapipeLeaves) {
    const Case &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(SourceOf(k), &log);
    ASSERT_FALSE(spirv.empty()) << log << SourceOf(k);
    Words judged = Filled(k);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    std::string error;
    ASSERT_TRUE(runner.Run(spirv, &judged, &error)) << error;
    Words ours = Filled(k);
    RunOurs(k, &ours);
    for (int w = 0; w < kWords; ++w)
        EXPECT_EQ(ours[w], judged[w])
            << "word " << w << std::hex << ": ours 0x" << ours[w] << ", lavapipe 0x" << judged[w];
    // The block member and the shared variable see the same operation.
    EXPECT_EQ(judged[kOld], k.memory);
    EXPECT_EQ(judged[kSold], k.memory);
    EXPECT_EQ(judged[kSm], judged[kM]);
}

INSTANTIATE_TEST_SUITE_P(Functions, Atomics, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
