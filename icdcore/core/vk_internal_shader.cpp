/* The words of the device's internal empty fragment shader. */
#include "vk_internal_shader.h"

#include <glslang/SPIRV/spirv.hpp>

namespace {

/* First word of an instruction: word count and opcode. */
constexpr uint32_t op(uint32_t words, spv::Op opcode) {
    return words << spv::WordCountShift | static_cast<uint32_t>(opcode);
}

/* SPIR-V 1.0: major version 1 in bits 23..16. */
constexpr uint32_t kVersion10 = 1u << 16;

} // namespace

/* Ids: 1 the GLSL.std.450 import, 2 void, 3 the function type, 4 main,
 * 5 its block. Strings are little-endian UTF-8, NUL-terminated, padded.
 * One instruction a line. */
/* clang-format off */
const uint32_t __vkInternalFragmentShader[__VK_INTERNAL_SHADER_WORDS] = {
    spv::MagicNumber, kVersion10, 0, 6, 0,                                    /* header, bound 6 */
    op(2, spv::OpCapability), spv::CapabilityShader,
    op(6, spv::OpExtInstImport), 1, 0x4C534C47u, 0x6474732Eu, 0x3035342Eu, 0, /* "GLSL.std.450" */
    op(3, spv::OpMemoryModel), spv::AddressingModelLogical, spv::MemoryModelGLSL450,
    op(5, spv::OpEntryPoint), spv::ExecutionModelFragment, 4, 0x6E69616Du, 0, /* %4 "main" */
    op(3, spv::OpExecutionMode), 4, spv::ExecutionModeOriginUpperLeft,
    op(3, spv::OpSource), spv::SourceLanguageGLSL, 450,
    op(4, spv::OpName), 4, 0x6E69616Du, 0,                                    /* %4 "main" */
    op(2, spv::OpTypeVoid), 2,
    op(3, spv::OpTypeFunction), 3, 2,                                         /* void () */
    op(5, spv::OpFunction), 2, 4, spv::FunctionControlMaskNone, 3,
    op(2, spv::OpLabel), 5,
    op(1, spv::OpReturn),
    op(1, spv::OpFunctionEnd),
};
/* clang-format on */
