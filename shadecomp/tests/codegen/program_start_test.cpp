// Steps at the program's start: gl_LocalInvocationIndex computed from
// gl_LocalInvocationID and the local size (judged by lavapipe running the
// same shader over a whole work group), and explicit bindings checked
// against the language limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compute_spirv.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "lavapipe_runner.h"
#include "qx_glsl_entry.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

// Everything of this file lives in a namespace of its own, so that the
// file can share a compile with the other sources of its program.
namespace program_start_test {

namespace {

struct Compiled {
    qxSHADER *shader = nullptr;
    int32_t status = 0;
    std::string log;
    ~Compiled() { qxSHADER_Destroy(shader); }
};

class ProgramStart : public ::testing::Test {
  protected:
    void SetUp() override {
        tsc_testctl_reset();
        ASSERT_EQ(qxInitializeCompiler(0, nullptr, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(qxFinalizeCompiler(), 0); }

    static void Compile(uint32_t kind, const std::string &source, Compiled *out) {
        char *log = nullptr;
        out->status =
            qxCompileShader(kind, (uint32_t)source.size(), source.c_str(), &out->shader, &log);
        out->log = log ? log : "";
        qxoOS_Free(nullptr, log);
    }
};

int32_t AttributeIndex(const qxSHADER *s, const char *a, const char *b) {
    for (uint32_t i = 0; i < s->attributeCount; ++i)
        if (std::strcmp(s->attributes[i].name, a) == 0 ||
            std::strcmp(s->attributes[i].name, b) == 0)
            return (int32_t)s->attributes[i].index;
    return -1;
}

int32_t UniformIndex(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->uniformCount; ++i)
        if (std::strcmp(s->uniforms[i].name, name) == 0)
            return (int32_t)s->uniforms[i].index;
    return -1;
}

// Each local size runs on lavapipe, where invocation (x, y, z) stores
// x + 16y + 256z at gl_LocalInvocationIndex; our code, run in the
// interpreter for the same (x, y, z), must compute an index that holds
// exactly that word.
TEST_F(ProgramStart, LocalInvocationIndexMatchesLavapipe) {
    struct Size {
        const char *layout;
        uint32_t x, y, z;
    } const sizes[] = {
        {"local_size_x = 4, local_size_y = 3, local_size_z = 2", 4, 3, 2},
        {"local_size_y = 3, local_size_z = 2", 1, 3, 2},
        {"local_size_x = 5", 5, 1, 1},
        {"local_size_x = 2, local_size_z = 3", 2, 1, 3},
    };
    ASSERT_TRUE(GlslangValidatorFound());
    lavapipe::Runner &runner = lavapipe::SharedRunner();
    for (const Size &size : sizes) {
        SCOPED_TRACE(size.layout);
        const std::string head = std::string("#version 310 es\nlayout(") + size.layout + ") in;\n";
        const std::string judge =
            head + "layout(std430, binding = 0) buffer D { uint v[64]; } d;\n"
                   "void main() {\n    uvec3 i = gl_LocalInvocationID;\n"
                   "    d.v[gl_LocalInvocationIndex] = i.x + 16u * i.y + 256u * i.z;\n"
                   "}\n";
        std::string log;
        const std::vector<uint32_t> spirv = lavapipe::CompileSpirv(judge, &log);
        ASSERT_FALSE(spirv.empty()) << log << judge;
        std::vector<uint32_t> data(64, 0xFFFFFFFFu);
        std::string error;
        ASSERT_TRUE(runner.Run(spirv, &data, &error)) << error;

        const std::string ours = head + "layout(std430, binding = 1) buffer S { uint index; };\n"
                                        "void main() { index = gl_LocalInvocationIndex; }\n";
        ASSERT_EQ(JudgeGlslang(ours, "comp", &log), 0) << log;
        Compiled c;
        Compile(3, ours, &c);
        ASSERT_EQ(c.status, 0) << c.log;
        const int32_t id = AttributeIndex(c.shader, "gl_LocalInvocationID", "#local_id");
        const int32_t address = UniformIndex(c.shader, "#S$address");
        ASSERT_TRUE(id >= 0 && address >= 0);
        for (uint32_t z = 0; z < size.z; ++z)
            for (uint32_t y = 0; y < size.y; ++y)
                for (uint32_t x = 0; x < size.x; ++x) {
                    std::vector<uint32_t> memory(8, 0xDEADBEEFu);
                    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
                    st->memory = memory.data();
                    st->memoryWords = (uint32_t)memory.size();
                    st->uniforms[address][0][0] = 16;
                    st->attributes[id][0][0] = x;
                    st->attributes[id][0][1] = y;
                    st->attributes[id][0][2] = z;
                    ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
                    const uint32_t index = memory[4];
                    EXPECT_EQ(index, z * size.x * size.y + y * size.x + x);
                    ASSERT_LT(index, data.size());
                    EXPECT_EQ(data[index], x + 16 * y + 256 * z) << x << " " << y << " " << z;
                }
    }
}

// A compute shader that never reads gl_LocalInvocationIndex needs no local
// size; one that reads it without any is rejected (glslangValidator agrees
// on both).
TEST_F(ProgramStart, LocalInvocationIndexNeedsALocalSize) {
    const char *body = "layout(std430, binding = 1) buffer S { uint index; };\n";
    struct Case {
        std::string source;
        bool accepted;
    } const cases[] = {
        {std::string("#version 310 es\n") + body + "void main() { index = 7u; }\n", true},
        {std::string("#version 310 es\n") + body +
             "void main() { index = gl_LocalInvocationIndex; }\n",
         false},
    };
    ASSERT_TRUE(GlslangValidatorFound());
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        std::string log;
        Compiled c;
        Compile(3, k.source, &c);
        if (k.accepted) {
            EXPECT_EQ(c.status, 0) << c.log;
        } else {
            EXPECT_LT(c.status, 0);
            EXPECT_NE(c.log.find("input layout qualifiers local_size_x, local_size_y, "
                                 "local_size_z have not been specified for special variable "
                                 "'gl_LocalInvocationIndex'"),
                      std::string::npos)
                << c.log;
        }
    }
}

// Explicit bindings against the language limits: binding + elements must
// not pass the limit (computed without wrapping near the int32 limit). A
// negative binding never gets here: the grammar rejects the minus sign.
// A block is checked by its name, then its instance with the instance's
// array length.
TEST_F(ProgramStart, BindingsBeyondTheLimitsAreRejected) {
    const qxGLSL_CAPS *caps = qxGetGLSLCaps();
    const int32_t uniformBlocks = (int32_t)caps->limits[qxGLSL_MAX_UNIFORM_BUFFER_BINDINGS];
    const int32_t samplers = (int32_t)caps->limits[qxGLSL_MAX_COMBINED_TEXTURE_IMAGE_UNITS];
    ASSERT_GT(uniformBlocks, 3);
    ASSERT_GT(samplers, 3);
    auto block = [](int32_t binding, const char *array) {
        return "#version 310 es\nlayout(std140, binding = " + std::to_string(binding) +
               ") uniform U { vec4 x; } u" + array +
               ";\nin vec4 a;\nvoid main() { gl_Position = a; }\n";
    };
    auto sampler = [](int32_t binding) {
        return "#version 310 es\nlayout(binding = " + std::to_string(binding) +
               ") uniform highp sampler2D t[3];\nin vec4 a;\nvoid main() { gl_Position = a; }\n";
    };
    struct Case {
        std::string source;
        const char *message; // nullptr: accepted
    } const cases[] = {
        {block(uniformBlocks - 1, ""), nullptr},
        {block(uniformBlocks, ""), "binding value of \"U\" exceed the maximum value"},
        {block(uniformBlocks - 2, "[2]"), nullptr},
        {block(uniformBlocks - 2 + 1, "[2]"), "binding value of \"u\" exceed the maximum value"},
        {block(2147483647, ""), "binding value of \"U\" exceed the maximum value"},
        {sampler(samplers - 3), nullptr},
        {sampler(samplers - 2), "binding value of \"t\" exceed the maximum value"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.source);
        Compiled c;
        Compile(1, k.source, &c);
        if (!k.message) {
            EXPECT_EQ(c.status, 0) << c.log;
            continue;
        }
        EXPECT_LT(c.status, 0);
        EXPECT_NE(c.log.find(k.message), std::string::npos) << c.log;
    }
}

} // namespace

namespace {

// Shared variables live in one storage block of local memory, members in
// declaration order at std430 offsets, addressed through the block's
// address uniform (copied into "#sh_localMemoryAddress").
TEST_F(ProgramStart, SharedVariablesLiveInTheLocalMemoryBlock) {
    const char *source = "#version 310 es\n"
                         "layout(local_size_x = 2) in;\n"
                         "layout(std430, binding = 1) buffer S { vec4 a; float r; vec2 q; };\n"
                         "shared vec4 t;\nshared float g;\nshared vec2 h;\n"
                         "void main() {\n    t = a;\n    g = a.y;\n    h = a.wx;\n"
                         "    r = t.x + g;\n    q = t.zw - h;\n}\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    ASSERT_EQ(JudgeGlslang(source, "comp", &log), 0) << log;
    Compiled c;
    Compile(3, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    EXPECT_NE(c.shader->flags & qxSHADER_FLAG_LOCAL_MEMORY, 0u);
    const int32_t buffer = UniformIndex(c.shader, "#S$address");
    const int32_t local = UniformIndex(c.shader, "##sh_local_address$address");
    ASSERT_TRUE(buffer >= 0 && local >= 0);
    bool declared = false;
    for (uint32_t i = 0; i < c.shader->variableCount; ++i)
        declared =
            declared || std::strcmp(c.shader->variables[i].name, "#sh_localMemoryAddress") == 0;
    EXPECT_TRUE(declared);

    constexpr uint32_t kBuffer = 64, kLocal = 256, kFill = 0xDEADBEEFu;
    std::vector<uint32_t> memory(128, kFill);
    const float a[4] = {1.5f, -2.0f, 0.25f, 8.0f};
    for (int i = 0; i < 4; ++i)
        memory[kBuffer / 4 + i] = tscInterpWord(a[i]);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    st->memory = memory.data();
    st->memoryWords = (uint32_t)memory.size();
    st->uniforms[buffer][0][0] = kBuffer;
    st->uniforms[local][0][0] = kLocal;
    ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
    // S: a at 0, r at 16, q at 24; shared: t at 0, g at 16, h at 24.
    EXPECT_EQ(memory[kBuffer / 4 + 4], tscInterpWord(a[0] + a[1]));
    EXPECT_EQ(memory[kBuffer / 4 + 6], tscInterpWord(a[2] - a[3]));
    EXPECT_EQ(memory[kBuffer / 4 + 7], tscInterpWord(a[3] - a[0]));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(memory[kLocal / 4 + i], tscInterpWord(a[i])) << "t." << i;
    EXPECT_EQ(memory[kLocal / 4 + 4], tscInterpWord(a[1]));
    EXPECT_EQ(memory[kLocal / 4 + 5], kFill);
    EXPECT_EQ(memory[kLocal / 4 + 6], tscInterpWord(a[3]));
    EXPECT_EQ(memory[kLocal / 4 + 7], tscInterpWord(a[0]));
}

} // namespace

namespace {

// Atomic counters (kept under patch id 2, which keeps every uniform):
// counters on one binding all name the one with the smallest offset as
// their binding's base uniform, and keep their declared offsets.
TEST_F(ProgramStart, AtomicCountersNameTheirBindingsFirstCounter) {
    const char *source = "#version 310 es\n"
                         "layout(local_size_x = 1) in;\n"
                         "layout(binding = 0, offset = 8) uniform atomic_uint a;\n"
                         "layout(binding = 0, offset = 4) uniform atomic_uint b;\n"
                         "layout(binding = 0, offset = 12) uniform atomic_uint c;\n"
                         "void main() {}\n";
    ASSERT_TRUE(GlslangValidatorFound());
    std::string log;
    ASSERT_EQ(JudgeGlslang(source, "comp", &log), 0) << log;
    qxGLSL_CAPS caps;
    std::memcpy(&caps, qxGetGLSLCaps(), sizeof caps);
    for (int word = qxGLSL_MAX_VERTEX_ATOMIC_COUNTERS; word < qxGLSL_MAX_ATOMIC_COUNTER_BINDINGS;
         ++word)
        caps.limits[word] = 8; // counters per stage and in all
    ASSERT_EQ(qxInitializeCompiler(2, nullptr, &caps), 0);
    Compiled c;
    Compile(3, source, &c);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    ASSERT_EQ(c.status, 0) << c.log;
    const qxUNIFORM *u[3] = {nullptr, nullptr, nullptr};
    for (uint32_t i = 0; i < c.shader->uniformCount; ++i)
        for (int k = 0; k < 3; ++k)
            if (std::strcmp(c.shader->uniforms[i].name, std::string(1, (char)('a' + k)).c_str()) ==
                0)
                u[k] = &c.shader->uniforms[i];
    ASSERT_TRUE(u[0] && u[1] && u[2]);
    const int32_t offsets[3] = {8, 4, 12};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(u[k]->dataType, (uint32_t)qxSHADER_ATOMIC_UINT);
        EXPECT_EQ(u[k]->offset, offsets[k]);
        EXPECT_EQ(u[k]->arrayStride, 0u);
        EXPECT_EQ(u[k]->baseBindingUniform, (int32_t)u[1]->index);
    }
}

} // namespace

namespace {

// With the back end's full new linker the index is an input the linker
// supplies ("#local_invocation_index"); nothing is computed for it.
TEST_F(ProgramStart, FullNewLinkerSuppliesTheIndexAsAnInput) {
    qxHW_CAPS hw;
    std::memcpy(&hw, qxGetHWCaps(), sizeof hw);
    hw.featureFlags[0] |= qxHW_CAPS_FEATURE_FULL_NEW_LINKER;
    ASSERT_EQ(qxInitializeCompiler(0, &hw, nullptr), 0);
    const char *source = "#version 310 es\nlayout(local_size_x = 4, local_size_y = 2) in;\n"
                         "layout(std430, binding = 1) buffer S { uint index; };\n"
                         "void main() { index = gl_LocalInvocationIndex; }\n";
    Compiled c;
    Compile(3, source, &c);
    EXPECT_EQ(qxFinalizeCompiler(), 0);
    ASSERT_EQ(c.status, 0) << c.log;
    const int32_t input = AttributeIndex(c.shader, "#local_invocation_index", "");
    const int32_t address = UniformIndex(c.shader, "#S$address");
    ASSERT_TRUE(input >= 0 && address >= 0);
    EXPECT_LT(AttributeIndex(c.shader, "gl_LocalInvocationID", "#local_id"), 0);
    for (const uint32_t index : {0u, 5u, 7u}) {
        std::vector<uint32_t> memory(8, 0xDEADBEEFu);
        std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
        st->memory = memory.data();
        st->memoryWords = (uint32_t)memory.size();
        st->uniforms[address][0][0] = 16;
        st->attributes[input][0][0] = index;
        ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
        EXPECT_EQ(memory[4], index);
    }
}

} // namespace

namespace {

// Equal vector constants share one cached constant, moved into its
// register once at the program's start (before main's code) and read from
// there by every use.
TEST_F(ProgramStart, SharedVectorConstantsArePreloadedOnce) {
    const char *source = "#version 300 es\nin vec4 a;\nout vec4 o;\n"
                         "void main() {\n    o = a * vec4(1.5, 2.5, 3.5, 4.5);\n"
                         "    o += vec4(1.5, 2.5, 3.5, 4.5);\n    gl_Position = a;\n}\n";
    Compiled c;
    Compile(1, source, &c);
    ASSERT_EQ(c.status, 0) << c.log;
    uint32_t uses = 0;
    for (uint32_t i = 0; i < c.shader->codeCount; ++i)
        for (uint32_t s = 0; s < c.shader->code[i].sourceCount && s < 2; ++s) {
            const qxSL_SOURCE &src = c.shader->code[i].source[s];
            uses += src.kind == qxSL_SOURCE_CONSTANT && src.value == tscInterpWord(3.5f);
        }
    EXPECT_EQ(uses, 1u);
    int32_t attribute = AttributeIndex(c.shader, "a", "a"), output = -1;
    for (uint32_t i = 0; i < c.shader->outputCount; ++i)
        if (std::strcmp(c.shader->outputs[i].name, "o") == 0)
            output = (int32_t)i;
    ASSERT_TRUE(attribute >= 0 && output >= 0);
    const float a[4] = {2.0f, -1.0f, 0.5f, 3.0f}, k[4] = {1.5f, 2.5f, 3.5f, 4.5f};
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    for (int i = 0; i < 4; ++i)
        st->attributes[attribute][0][i] = tscInterpWord(a[i]);
    ASSERT_EQ(tscInterpRun(c.shader, st.get(), 1000), 0);
    uint32_t out[4];
    ASSERT_EQ(tscInterpOutput(c.shader, st.get(), (uint32_t)output, 0, out), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], tscInterpWord(a[i] * k[i] + k[i])) << i;
}

} // namespace

} // namespace program_start_test
