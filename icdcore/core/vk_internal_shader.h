/* The device's internal shader: an empty fragment shader as SPIR-V 1.0,
 * which the chip layer's graphics pipeline creation places in a fragment
 * stage of its own where a pipeline has none. */
#ifndef VK_INTERNAL_SHADER_H
#define VK_INTERNAL_SHADER_H

#include <stdint.h>

/* 45 words, 180 bytes: capability Shader, GLSL.std.450, Logical GLSL450,
 * entry point "main" (Fragment, OriginUpperLeft), source GLSL 450, a void
 * "main" whose only block returns; id bound 6. */
#define __VK_INTERNAL_SHADER_WORDS 45u
extern const uint32_t __vkInternalFragmentShader[__VK_INTERNAL_SHADER_WORDS];

#endif
