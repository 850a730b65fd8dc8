/* Symbols of the shader object made by code generation: attributes,
 * uniforms, outputs and variables, each with its dump lines (emitter dump
 * flag) and its failure message (an internal error at the symbol's line;
 * the back end's status is returned). */
#ifndef QX_GLSL_SYMBOLS_H
#define QX_GLSL_SYMBOLS_H

#include "qx_glsl_compiler.h"
#include "tsc.h"

#ifdef __cplusplus
extern "C" {
#endif

qxeSTATUS slNewAttributeWithLocation(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                     const char *name, uint32_t dataType, uint32_t precision,
                                     uint32_t length, uint32_t lengthCount, uint32_t isTexture,
                                     uint32_t shaderMode, int32_t location, int32_t extraIndex,
                                     uint32_t invariant, uint32_t precise, qxATTRIBUTE **out);
/* A uniform without initializer (descriptor fields passed one by one). */
qxeSTATUS slNewUniform(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *name,
                       uint32_t dataType, uint32_t precision, int32_t location, int32_t binding,
                       qxUNIFORM **out);
/* A uniform of length elements (one array dimension when isArray). */
qxeSTATUS slNewUniformArray(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                            const char *name, uint32_t dataType, uint32_t precision,
                            int32_t location, int32_t binding, uint32_t isArray, uint32_t length,
                            qxUNIFORM **out);
/* An output of length elements from firstRegister on; elements 1 and up
 * are added as indexed outputs, one register size apart. */
qxeSTATUS slNewOutputWithLocation(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                                  const char *name, uint32_t dataType, uint32_t precision,
                                  uint32_t isArray, uint32_t length, uint32_t firstRegister,
                                  int32_t location, int32_t extraIndex, uint32_t invariant,
                                  uint32_t precise, uint32_t shaderMode, uint32_t layoutQualifier,
                                  qxOUTPUT **out);
qxeSTATUS slNewVariable(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo, const char *name,
                        uint32_t firstRegister, uint32_t dataType, uint32_t kind, uint32_t flags,
                        uint32_t arrayLength, int16_t *index);

#ifdef __cplusplus
}
#endif

#endif
