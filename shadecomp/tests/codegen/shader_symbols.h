// Lookups of a compiled shader's symbols by name, for tests that feed the
// reference interpreter its inputs and read its outputs.
#ifndef SHADECOMP_TESTS_CODEGEN_SHADER_SYMBOLS_H
#define SHADECOMP_TESTS_CODEGEN_SHADER_SYMBOLS_H

#include <cstring>

#include "tsc.h"

namespace codegen_test {

// The interpreter's symbol index of attribute (or uniform) name; -1 when the
// shader has none of that name.
inline int32_t SymbolIndex(const qxSHADER *s, bool uniform, const char *name) {
    const uint32_t count = uniform ? s->uniformCount : s->attributeCount;
    for (uint32_t i = 0; i < count; ++i) {
        const char *text = uniform ? s->uniforms[i].name : s->attributes[i].name;
        if (std::strcmp(text, name) == 0)
            return (int32_t)(uniform ? s->uniforms[i].index : s->attributes[i].index);
    }
    return -1;
}

// The position of output name in the shader's output table; -1 when none.
inline int32_t OutputIndex(const qxSHADER *s, const char *name) {
    for (uint32_t i = 0; i < s->outputCount; ++i)
        if (std::strcmp(s->outputs[i].name, name) == 0)
            return (int32_t)i;
    return -1;
}

} // namespace codegen_test

#endif
