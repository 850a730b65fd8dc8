// Atomic counters (atomic_uint uniforms): each counter uniform records its
// binding and offset, and each element's register holds the byte address
// of its counter, as the driver sets it (the binding's buffer plus the
// offset). The counter functions run in the reference interpreter on the
// counters' memory words; the values are checked against the sequence of
// operations the shader performs. glslangValidator judges that the shader
// is valid ES GLSL (atomic counters have no Vulkan form for lavapipe).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "compute_spirv.h"
#include "glslang_tool.h"
#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

class AtomicCounters : public codegen_test::CompilerTest {};

const char kShader[] = "#version 310 es\n"
                       "layout(local_size_x = 1) in;\n"
                       "layout(binding = 0, offset = 4) uniform atomic_uint c;\n"
                       "layout(binding = 0, offset = 8) uniform atomic_uint a[2];\n"
                       "layout(std430, binding = 0) buffer B { uint r[6]; int k; };\n"
                       "void main() {\n"
                       "  r[0] = atomicCounterIncrement(c);\n"
                       "  r[1] = atomicCounterIncrement(c);\n"
                       "  r[2] = atomicCounterDecrement(a[1]);\n"
                       "  r[3] = atomicCounter(c);\n"
                       "  r[4] = atomicCounterIncrement(a[k]);\n"
                       "  r[5] = atomicCounter(a[0]);\n"
                       "}\n";

constexpr uint32_t kCounterBuffer = 256; // bytes: the binding's buffer

const qxUNIFORM *FindUniform(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->uniformCount; ++i)
        if (std::string(s->uniforms[i].name) == name)
            return &s->uniforms[i];
    return nullptr;
}

TEST_F(AtomicCounters, CounterFunctionsActOnTheCountersMemory) {
    ASSERT_TRUE(GlslangValidatorFound());
    std::string judged;
    ASSERT_EQ(JudgeGlslang(kShader, "comp", &judged), 0) << judged;

    const std::string source = kShader;
    std::string text;
    const codegen_test::ShaderPtr owner = codegen_test::CompileShader(3, source, &text);
    ASSERT_NE(owner, nullptr) << text;
    qxSHADER *shader = owner.get();

    // The counters are uniforms of the counter type with their layout.
    const qxUNIFORM *c = FindUniform(shader, "c");
    const qxUNIFORM *a = FindUniform(shader, "a");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(c->dataType, (uint32_t)qxSHADER_ATOMIC_UINT);
    EXPECT_EQ(a->arraySize, 2u);
    EXPECT_EQ(c->binding, 0);
    EXPECT_EQ(c->offset, 4);
    EXPECT_EQ(a->offset, 8);
    EXPECT_NE(c->flags & 0x100000u, 0u);

    std::vector<uint32_t> memory(256, 0);
    const auto word = [&](uint32_t offset) -> uint32_t & {
        return memory[(kCounterBuffer + offset) / 4];
    };
    word(4) = 10;  // c
    word(8) = 20;  // a[0]
    word(12) = 30; // a[1]
    memory[6] = 1; // k: a[k] is a[1]
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t block = codegen_test::SymbolIndex(shader, true, "#B$address");
    ASSERT_GE(block, 0);
    st->uniforms[block][0][0] = 0;
    st->uniforms[c->index][0][0] = kCounterBuffer + (uint32_t)c->offset;
    for (uint32_t e = 0; e < 2; ++e)
        st->uniforms[a->index][e][0] = kCounterBuffer + (uint32_t)a->offset + 4 * e;
    st->memory = memory.data();
    st->memoryWords = (uint32_t)memory.size();
    ASSERT_EQ(tscInterpRun(shader, st.get(), 10000), 0) << "fault at " << st->faultCode;

    // increment returns the value before, decrement the value after, and
    // the read leaves the counter as it is
    const uint32_t want[6] = {10, 11, 29, 12, 29, 20};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(memory[i], want[i]) << "r[" << i << "]";
    EXPECT_EQ(word(4), 12u);
    EXPECT_EQ(word(8), 20u);
    EXPECT_EQ(word(12), 30u);
}

} // namespace
