/* The words of the device's internal empty fragment shader. */
#include "vk_internal_shader.h"

namespace {

/* First word of an instruction: word count and opcode. */
constexpr uint32_t op(uint32_t words, uint32_t opcode) {
    return words << 16 | opcode;
}

} // namespace

/* Ids: 1 the GLSL.std.450 import, 2 void, 3 the function type, 4 main,
 * 5 its block. Strings are little-endian UTF-8, NUL-terminated, padded. */
const uint32_t __vkInternalFragmentShader[__VK_INTERNAL_SHADER_WORDS] = {
    0x07230203u, 0x00010000u, 0,           6,           0,              /* header, SPIR-V 1.0 */
    op(2, 17),   1,                                                     /* OpCapability Shader */
    op(6, 11),   1,           0x4C534C47u, 0x6474732Eu, 0x3035342Eu, 0, /* OpExtInstImport */
    op(3, 14),   0,           1,                                        /* OpMemoryModel */
    op(5, 15),   4,           4,           0x6E69616Du, 0,              /* OpEntryPoint Fragment */
    op(3, 16),   4,           7,                                        /* OriginUpperLeft */
    op(3, 3),    2,           450,                                      /* OpSource GLSL 450 */
    op(4, 5),    4,           0x6E69616Du, 0,                           /* OpName %4 "main" */
    op(2, 19),   2,                                                     /* OpTypeVoid */
    op(3, 33),   3,           2,                                        /* OpTypeFunction */
    op(5, 54),   2,           4,           0,           3,              /* OpFunction */
    op(2, 248),  5,                                                     /* OpLabel */
    op(1, 253),                                                         /* OpReturn */
    op(1, 56),                                                          /* OpFunctionEnd */
};
