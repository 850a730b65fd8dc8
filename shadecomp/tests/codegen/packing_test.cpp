// Data packing functions by value: each pack and unpack function over a
// table of inputs with edge values (NaN, infinities, out-of-range and
// half-way values, signed extremes, binary16 denormals and overflow), run
// in the reference interpreter (a call of the library function) and by
// lavapipe (glslangValidator's SPIR-V), which must give the same words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace packing_test {

namespace {

using Words = std::vector<uint32_t>;

uint32_t W(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Data: vec4 v (words 0-3), uint p (4), uint pk (5), vec4 unpacked (8-11).
enum { kV = 0, kP = 4, kPacked = 5, kUnpacked = 8, kWords = 12 };

struct Case {
    const char *name;
    const char *statement;                     // reads d.v or d.p, writes d.pk or d.unpacked
    std::vector<std::vector<uint32_t>> inputs; // four floats' words, or one uint
};

std::vector<uint32_t> V(float x, float y, float z = 0.0f, float w = 0.0f) {
    return {W(x), W(y), W(z), W(w)};
}

const Case kCases[] = {
    {"PackUnorm2x16",
     "d.pk = packUnorm2x16(d.v.xy);",
     {V(0.0f, 1.0f), V(0.5f, 2.0f), V(-1.0f, 1e30f), V(1.0f / 131070.0f, 0.25f), V(kNaN, 0.75f),
      V(-kInf, kInf), V(-0.0f, 0.999992f)}},
    {"PackSnorm2x16",
     "d.pk = packSnorm2x16(d.v.xy);",
     {V(1.0f, -1.0f), V(0.5f, -0.5f), V(2.0f, -2.0f), V(kNaN, -kInf), V(kInf, -0.0f),
      V(1.0f / 65534.0f, -3.0f / 65534.0f)}},
    {"PackUnorm4x8",
     "d.pk = packUnorm4x8(d.v);",
     {V(0.0f, 1.0f, 0.5f, 2.0f), V(-1.0f, kNaN, kInf, 1.0f / 510.0f), V(0.2f, 0.4f, 0.6f, 0.8f)}},
    {"PackSnorm4x8",
     "d.pk = packSnorm4x8(d.v);",
     {V(1.0f, -1.0f, 0.5f, -0.5f), V(2.0f, -2.0f, kNaN, -kInf), V(0.1f, -0.3f, 0.7f, -0.9f)}},
    {"PackHalf2x16",
     "d.pk = packHalf2x16(d.v.xy);",
     {V(1.0f, -2.0f), V(0.0f, -0.0f), V(65504.0f, -65504.0f), V(65520.0f, 1e10f), V(kInf, -kInf),
      V(1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f), V(6.0e-8f, 1e-3f), V(0.1f, -3.14159f)}},
    {"UnpackUnorm2x16",
     "d.unpacked = vec4(unpackUnorm2x16(d.p), 0.0, 0.0);",
     {{0xFFFF0000u}, {0x80007FFFu}, {0x00010002u}, {0x12345678u}}},
    {"UnpackSnorm2x16",
     "d.unpacked = vec4(unpackSnorm2x16(d.p), 0.0, 0.0);",
     {{0x80008000u}, {0x7FFF8001u}, {0x00010FFFu}, {0xFFFF4000u}}},
    {"UnpackUnorm4x8",
     "d.unpacked = unpackUnorm4x8(d.p);",
     {{0xFF00807Fu}, {0x01020304u}, {0xDEADBEEFu}}},
    {"UnpackSnorm4x8",
     "d.unpacked = unpackSnorm4x8(d.p);",
     {{0x80817F00u}, {0x01FF40C0u}, {0xDEADBEEFu}}},
    {"UnpackHalf2x16",
     "d.unpacked = vec4(unpackHalf2x16(d.p), 0.0, 0.0);",
     {{0xC0003C00u}, {0x00000000u}, {0x80000001u}, {0x7BFF03FFu}, {0xFC007C00u}, {0x35553C01u}}},
};

std::string SourceOf(const Case &k) {
    return std::string("#version 310 es\nlayout(local_size_x = 1) in;\n"
                       "layout(std430, binding = 0) buffer Data { highp vec4 v; highp uint p; "
                       "highp uint pk; highp vec4 unpacked; } d;\n"
                       "void main() {\n    ") +
           k.statement + "\n}\n";
}

Words Filled(const std::vector<uint32_t> &input) {
    Words w(kWords, 0);
    if (input.size() == 1)
        w[kP] = input[0];
    else
        std::copy(input.begin(), input.end(), w.begin() + kV);
    return w;
}

class Packing : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }
};

bool IsNaN(uint32_t w) {
    return (w & 0x7F800000u) == 0x7F800000u && (w & 0x7FFFFFu) != 0;
}

TEST_P(Packing, InterpreterGivesTheWordsLavapipeGives) {
    const Case &k = GetParam();
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    const std::vector<uint32_t> spirv = CompileSpirv(SourceOf(k), &log);
    ASSERT_FALSE(spirv.empty()) << log << SourceOf(k);
    const std::string source = SourceOf(k);
    std::string compileLog;
    const codegen_test::ShaderPtr owner = codegen_test::CompileCompute(source, &compileLog);
    ASSERT_NE(owner, nullptr) << compileLog << source;
    const qxSHADER *shader = owner.get();
    const int32_t address = codegen_test::SymbolIndex(shader, true, "#Data$address");
    ASSERT_GE(address, 0);
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (size_t row = 0; row < k.inputs.size(); ++row) {
        SCOPED_TRACE(row);
        Words judged = Filled(k.inputs[row]);
        std::string error;
        ASSERT_TRUE(runner.Run(spirv, &judged, &error)) << error;
        Words ours = Filled(k.inputs[row]);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        st->memory = ours.data();
        st->memoryWords = (uint32_t)ours.size();
        st->uniforms[address][0][0] = 0;
        ASSERT_EQ(tscInterpRun(shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
        for (int w = 0; w < kWords; ++w) {
            if (IsNaN(ours[w]) && IsNaN(judged[w]))
                continue; // NaN payloads may differ
            EXPECT_EQ(ours[w], judged[w]) << "word " << w << std::hex << ": ours 0x" << ours[w]
                                          << ", lavapipe 0x" << judged[w];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Functions, Packing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::string(i.param.name);
                         });

} // namespace

} // namespace packing_test
