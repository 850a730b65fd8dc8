/* libTSC stand-in: the short forms of the shader-building calls, on top of
 * the recording long forms. */
#include "tsc_shader_build.h"

#include "tsc_types.h"

extern "C" {

// The flag passed after length is 1 when length exceeds 1, so a length of 4 passes 1 while lengths
// 1 and 0 pass 0.
tscSTATUS qxSHADER_AddAttribute(qxSHADER *shader, const char *name, uint32_t dataType,
                                uint32_t precision, uint32_t length, uint32_t isTexture,
                                qxATTRIBUTE **out) {
    return qxSHADER_AddAttributeWithLocation(shader, name, dataType, precision, length,
                                             length > 1 ? 1 : 0, isTexture, 0, -1, -1, 0, 0, out);
}

tscSTATUS qxSHADER_AddUniform(qxSHADER *shader, const char *name, uint32_t dataType,
                              uint32_t precision, uint32_t length, qxUNIFORM **out) {
    // The long form takes its dimensions as an array, so the single length is wrapped in one of
    // one element. The array lives on this stack frame, and the pointer to it is good until the
    // call returns.
    const uint32_t dims[1] = {length};
    return qxSHADER_AddUniformEx1(shader, name, dataType, precision, -1, -1, -1, length > 1 ? 1 : 0,
                                  dims, 0, 0, -1, -1, 0, nullptr, out);
}

// Finds the location after the highest one in use. Outputs at 0, 3 and 1 move next to 1, then 4,
// and leave it there, so the answer is 4 and the gap at 2 is not reused. A shader with no outputs
// gives 0.
tscSTATUS qxSHADER_GetOutputDefaultLocation(qxSHADER *shader, int32_t *location) {
    // The null test has to come before the tag is read. On this path *location is left unwritten.
    if (!shader || shader->tag != qxSHADER_TAG || !location)
        return -1;
    int32_t next = 0;
    for (uint32_t i = 0; i < shader->outputCount; ++i) {
        if (shader->outputs[i].location >= next)
            next = shader->outputs[i].location + 1;
    }
    *location = next;
    return 0;
}

tscSTATUS qxSHADER_AddOutput(qxSHADER *shader, const char *name, uint32_t dataType,
                             uint32_t precision, uint32_t length, uint32_t tempRegister) {
    // The long form for outputs takes the length flag before the length, the reverse of the order
    // in the attribute call above. Both are integers, so the compiler would not catch a swap.
    return qxSHADER_AddOutputWithLocation(shader, name, dataType, precision, length > 1 ? 1 : 0,
                                          length, tempRegister, 0, -1, -1, 0, 0, nullptr);
}

tscSTATUS qxSHADER_AddSource(qxSHADER *shader, uint32_t kind, uint32_t index, uint32_t swizzle,
                             uint32_t precision) {
    return qxSHADER_AddSourceIndexedWithPrecision(shader, kind, index, swizzle, qxSL_NOT_INDEXED, 0,
                                                  qxSL_FLOAT, precision);
}

tscSTATUS qxSHADER_AddSourceIndexed(qxSHADER *shader, uint32_t kind, uint32_t index,
                                    uint32_t swizzle, uint32_t indexMode, uint16_t indexRegister,
                                    uint32_t precision) {
    return qxSHADER_AddSourceIndexedWithPrecision(shader, kind, index, swizzle, indexMode,
                                                  indexRegister, qxSL_FLOAT, precision);
}

// Shared path of the attribute and uniform sources: appends a float source for the symbol's index,
// then patches the offset into it, since the long form has no parameter for the offset.
static tscSTATUS add_symbol_source(qxSHADER *shader, uint32_t kind, uint32_t index,
                                   uint32_t precision, uint32_t swizzle, uint32_t offset,
                                   uint32_t indexMode, uint16_t indexRegister) {
    tscSTATUS status = qxSHADER_AddSourceIndexedWithPrecision(
        shader, kind, index, swizzle, indexMode, indexRegister, qxSL_FLOAT, precision);
    // Nothing may be patched after a failure: the last source could then belong to an earlier
    // operand, or sourceCount could be 0 and the index below would wrap.
    if (status < 0)
        return status;
    // Relies on the long form having put the new source last in the instruction at currentCode,
    // which makes it entry sourceCount - 1.
    qxSL_INSTRUCTION *c = &shader->code[shader->currentCode];
    c->source[c->sourceCount - 1].indexLevel = offset;
    return 0;
}

tscSTATUS qxSHADER_AddSourceAttribute(qxSHADER *shader, const qxATTRIBUTE *attribute,
                                      uint32_t swizzle, uint32_t offset) {
    // The index and precision are read from the attribute itself, so null has to be turned away
    // before the call.
    if (!attribute)
        return -1;
    return add_symbol_source(shader, qxSL_SOURCE_ATTRIBUTE, attribute->index, attribute->precision,
                             swizzle, offset, qxSL_NOT_INDEXED, 0);
}

tscSTATUS qxSHADER_AddSourceUniform(qxSHADER *shader, const qxUNIFORM *uniform, uint32_t swizzle,
                                    uint32_t offset) {
    if (!uniform)
        return -1;
    return add_symbol_source(shader, qxSL_SOURCE_UNIFORM, uniform->index, uniform->precision,
                             swizzle, offset, qxSL_NOT_INDEXED, 0);
}

tscSTATUS qxSHADER_AddSourceUniformIndexed(qxSHADER *shader, const qxUNIFORM *uniform,
                                           uint32_t swizzle, uint32_t offset, uint32_t indexMode,
                                           uint16_t indexRegister) {
    if (!uniform)
        return -1;
    // Here offset and register index combine: the offset goes into the source's indexLevel, while
    // indexMode and indexRegister pass through to the long form.
    return add_symbol_source(shader, qxSL_SOURCE_UNIFORM, uniform->index, uniform->precision,
                             swizzle, offset, indexMode, indexRegister);
}

tscSTATUS qxSHADER_AddSourceConstant(qxSHADER *shader, float value) {
    // The address is that of the by-value parameter, so it is valid for the duration of this call.
    return qxSHADER_AddSourceConstantFormatted(shader, &value, qxSL_FLOAT);
}

} // extern "C"
