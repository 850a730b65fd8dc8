/* Attributes, uniforms, outputs and variables of the shader object. */
#include "qx_glsl_symbols.h"

#include "qx_glsl_gen_types.h"

namespace {

// Funnels every failure in these functions through one place: it reports at the given line and
// string, then hands back the same status, so a caller can report and return in one statement. The
// library's own error code therefore reaches the caller unchanged. The report is of the internal
// error kind, not a complaint about the shader's source.
qxeSTATUS failed(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, qxeSTATUS status,
                 const char *message) {
    // The message goes through "%s" so that a percent sign in it is never read as a format
    // directive.
    sloCOMPILER_Report(compiler, lineNo, stringNo, slvREPORT_INTERNAL_ERROR, "%s", message);
    return status;
}

} // namespace

extern "C" {

// Adds one attribute to the shader object and leaves the new attribute in out. The arguments go to
// the library unaltered; the rest is dump output, first the source position and type, then the
// library call one level deeper.
qxeSTATUS slNewAttributeWithLocation(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                     const char *name, uint32_t dataType, uint32_t precision,
                                     uint32_t length, uint32_t lengthCount, uint32_t isTexture,
                                     uint32_t shaderMode, int32_t location, int32_t extraIndex,
                                     uint32_t invariant, uint32_t precise, qxATTRIBUTE **out) {
    // The casts to int match the %d directives, since the 32-bit counts are unsigned.
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "attribute line=%d string=%d name=\"%s\"dataType=%s length=%d lengthCount=%d",
                     (int)lineNo, (int)stringNo, name, qxGetDataTypeName(dataType), (int)length,
                     (int)lengthCount);
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "qxSHADER_AddAttributeWithLocation(Shader, \"%s\", %s, %d, %s);", name,
                     qxGetDataTypeName(dataType), (int)length, isTexture ? "true" : "false");
    qxeSTATUS status = qxSHADER_AddAttributeWithLocation(
        compiler->binary, name, dataType, precision, length, lengthCount, isTexture, shaderMode,
        location, extraIndex, invariant, precise, out);
    // Only negative statuses are failures. A positive one passes as success, and the caller then
    // gets slvSTATUS_OK instead of it.
    if (status < 0)
        return failed(compiler, lineNo, stringNo, status, "failed to add the attribute");
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

qxeSTATUS slNewUniform(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *name,
                       uint32_t dataType, uint32_t precision, int32_t location, int32_t binding,
                       qxUNIFORM **out) {
    // Not an array, so the length of 1 shows up only in the dump: with isArray 0 the array
    // function passes no dimensions to the library.
    return slNewUniformArray(compiler, lineNo, stringNo, name, dataType, precision, location,
                             binding, 0, 1, out);
}

// Adds a uniform, then sets its format from its data type. An array has exactly one dimension
// here, so length 8 with isArray set gives one dimension of 8. The function dereferences out
// itself, so out must not be null.
qxeSTATUS slNewUniformArray(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            const char *name, uint32_t dataType, uint32_t precision,
                            int32_t location, int32_t binding, uint32_t isArray, uint32_t length,
                            qxUNIFORM **out) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "uniform line=%d string=%d name=\"%s\" dataType=%s length=%d", (int)lineNo,
                     (int)stringNo, name, qxGetDataTypeName(dataType), (int)length);
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "qxSHADER_AddUniformEx1(Shader, \"%s\", %s, %d);", name,
                     qxGetDataTypeName(dataType), (int)length);
    // Receives the index the library call returns; callers get the uniform through out and not
    // this number.
    int16_t index = 0;
    const uint32_t dimensions[1] = {length};
    qxeSTATUS status = qxSHADER_AddUniformEx1(
        compiler->binary, name, dataType, precision, location, binding, -1, isArray ? 1 : 0,
        isArray ? dimensions : nullptr, 0, 0, -1, -1, 0, &index, out);
    // The format is set on the uniform just added, so *out may be read only once the add has
    // succeeded. Both steps share the failure check below.
    if (status >= 0)
        status = qxUNIFORM_SetFormat(*out, slConvDataTypeToFormat(compiler, dataType), 0);
    if (status < 0)
        return failed(compiler, lineNo, stringNo, status, "failed to add the uniform");
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

// Adds an output in two stages: the first call creates it at firstRegister with its whole length,
// then each further element is added by name with its own register. out must not be null, because
// the layout qualifier is set through it.
qxeSTATUS slNewOutputWithLocation(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  const char *name, uint32_t dataType, uint32_t precision,
                                  uint32_t isArray, uint32_t length, uint32_t firstRegister,
                                  int32_t location, int32_t extraIndex, uint32_t invariant,
                                  uint32_t precise, uint32_t shaderMode, uint32_t layoutQualifier,
                                  qxOUTPUT **out) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "output line=%d string=%d name=\"%s\" dataType=%s length=%d tempRegIndex=%d",
                     (int)lineNo, (int)stringNo, name, qxGetDataTypeName(dataType), (int)length,
                     (int)firstRegister);
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "qxSHADER_AddOutputWithLocation(Shader, \"%s\", %s, %d, %d);", name,
                     qxGetDataTypeName(dataType), (int)length, (int)firstRegister);
    qxSHADER *object = compiler->binary;
    qxeSTATUS status = qxSHADER_AddOutputWithLocation(object, name, dataType, precision, isArray,
                                                      length, firstRegister, shaderMode, location,
                                                      extraIndex, invariant, precise, out);
    if (status >= 0)
        status = qxOUTPUT_SetLayoutQualifier(*out, layoutQualifier);
    if (status < 0)
        return failed(compiler, lineNo, stringNo, status, "failed to add the output");
    // The object gathers the qualifiers of all its outputs, so they are OR-ed in and not assigned;
    // assigning would drop those of outputs added earlier.
    object->outputLayoutQualifiers |= layoutQualifier;
    // Starts at 1 because the call above already placed element 0. A length of 0 or 1 adds nothing
    // more.
    for (uint32_t i = 1; i < length; ++i) {
        // Elements lie one after another, each taking the size of the data type. With
        // firstRegister 10, a size of 4 and length 3, elements 1 and 2 get registers 14 and 18.
        const uint32_t reg = firstRegister + i * qxGetDataTypeSize(dataType);
        sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                         "qxSHADER_AddOutputIndexed(Shader, \"%s\", %d, %d);", name, (int)i,
                         (int)reg);
        status = qxSHADER_AddOutputIndexed(object, name, i, reg);
        // Stops at the first element that fails; the output and the elements before it are not
        // removed here.
        if (status < 0)
            return failed(compiler, lineNo, stringNo, status, "failed to add the indexed output");
    }
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

// Adds a variable and returns its index through index. Unlike an output, an array takes a single
// call with its first register and length, with no registration per element.
qxeSTATUS slNewVariable(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *name,
                        uint32_t firstRegister, uint32_t dataType, uint32_t kind, uint32_t flags,
                        uint32_t arrayLength, int16_t *index) {
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "variable line=%d string=%d name=\"%s\" dataType=%s length=%d tempRegIndex=%d",
                     (int)lineNo, (int)stringNo, name, qxGetDataTypeName(dataType),
                     (int)arrayLength, (int)firstRegister);
    sloCOMPILER_IncrDumpOffset(compiler);
    sloCOMPILER_Dump(compiler, slvDUMP_CODE_EMITTER,
                     "qxSHADER_AddVariableEx1(Shader, \"%s\", %s, %d, %d);", name,
                     qxGetDataTypeName(dataType), (int)arrayLength, (int)firstRegister);
    qxeSTATUS status = qxSHADER_AddVariableEx1(compiler->binary, name, firstRegister, dataType,
                                               kind, flags, arrayLength, index);
    if (status < 0)
        return failed(compiler, lineNo, stringNo, status, "failed to add the variable");
    sloCOMPILER_DecrDumpOffset(compiler);
    return slvSTATUS_OK;
}

} // extern "C"
