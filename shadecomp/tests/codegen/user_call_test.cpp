// The instruction sequence of a call of a user function: StartParam opens
// it before the arguments are copied into the parameters, the call
// follows, and EndOutParam closes it after the out and inout parameters
// and the return value are copied back. The values the interpreter computes
// through the markers are checked too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compute_compile.h"
#include "kal_os.h"
#include "qx_glsl_entry.h"
#include "shader_symbols.h"
#include "tsc.h"
#include "tsc_interp.h"
#include "tsc_testctl.h"

namespace {

class UserCall : public codegen_test::CompilerTest {};

TEST_F(UserCall, MarkersEncloseTheArgumentCopies) {
    const std::string source =
        "#version 310 es\n"
        "layout(local_size_x = 1) in;\n"
        "layout(std430, binding = 0) buffer B { float r[4]; };\n"
        "float f(in float a, out float b, inout float c) { b = a * 2.0; c += 1.0; return a + c; }\n"
        "void main() { float x = r[0], y, z = r[1]; r[2] = f(x, y, z); r[3] = y + z; }\n";
    std::string text;
    const codegen_test::ShaderPtr owner = codegen_test::CompileShader(3, source, &text);
    ASSERT_NE(owner, nullptr) << text;
    qxSHADER *shader = owner.get();

    std::vector<uint32_t> start, call, end;
    for (uint32_t i = 0; i < shader->codeCount; ++i) {
        const uint32_t op = shader->code[i].opcode;
        if (op == qxSL_START_PARAM)
            start.push_back(i);
        else if (op == qxSL_CALL)
            call.push_back(i);
        else if (op == qxSL_END_OUT_PARAM)
            end.push_back(i);
    }
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(call.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    // two copies in (a and c), two copies out (b and c) and the return value
    EXPECT_EQ(call[0] - start[0], 3u);
    EXPECT_EQ(end[0] - call[0], 4u);
    for (uint32_t i = start[0] + 1; i < call[0]; ++i)
        EXPECT_EQ(shader->code[i].opcode, (uint8_t)qxSL_MOV) << "instruction " << i;

    std::vector<uint32_t> memory(4, 0);
    memory[0] = tscInterpWord(3.0f);
    memory[1] = tscInterpWord(5.0f);
    std::unique_ptr<tscINTERP_STATE> st(new tscINTERP_STATE());
    const int32_t block = codegen_test::SymbolIndex(shader, true, "#B$address");
    ASSERT_GE(block, 0);
    st->memory = memory.data();
    st->memoryWords = (uint32_t)memory.size();
    ASSERT_EQ(tscInterpRun(shader, st.get(), 1000), 0) << "fault at " << st->faultCode;
    EXPECT_EQ(tscInterpFloat(memory[2]), 9.0f);  // a + (c + 1)
    EXPECT_EQ(tscInterpFloat(memory[3]), 12.0f); // 2a + (c + 1)
}

} // namespace
