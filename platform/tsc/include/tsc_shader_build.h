/* libTSC: the short forms of the shader-building calls that hand-built
 * shader objects use (symbols with default locations, operands named by
 * their symbol). Each records the same entries as the long forms of
 * tsc_shader.h.
 *
 * An operand that names an attribute or a uniform records the symbol's
 * table index in qxSL_SOURCE.index and the register offset inside the
 * symbol (matrix column or array element) in qxSL_SOURCE.indexLevel. */
#ifndef TSC_SHADER_BUILD_H
#define TSC_SHADER_BUILD_H

#include <stdint.h>

#include "tsc_shader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An attribute or uniform of length elements (1 when not an array). */
tscSTATUS qxSHADER_AddAttribute(qxSHADER *shader, const char *name, uint32_t dataType,
                                uint32_t precision, uint32_t length, uint32_t isTexture,
                                qxATTRIBUTE **out);
tscSTATUS qxSHADER_AddUniform(qxSHADER *shader, const char *name, uint32_t dataType,
                              uint32_t precision, uint32_t length, qxUNIFORM **out);
/* The location the next output without one gets: one past the highest
 * location of the object's outputs, 0 when none has one. */
tscSTATUS qxSHADER_GetOutputDefaultLocation(qxSHADER *shader, int32_t *location);
/* An output without location, bound to tempRegister (the first of length
 * registers of an array). */
tscSTATUS qxSHADER_AddOutput(qxSHADER *shader, const char *name, uint32_t dataType,
                             uint32_t precision, uint32_t length, uint32_t tempRegister);

/* Operands of the current instruction (see qxSHADER_AddOpcode). */
tscSTATUS qxSHADER_AddSource(qxSHADER *shader, uint32_t kind, uint32_t index, uint32_t swizzle,
                             uint32_t precision);
tscSTATUS qxSHADER_AddSourceIndexed(qxSHADER *shader, uint32_t kind, uint32_t index,
                                    uint32_t swizzle, uint32_t indexMode, uint16_t indexRegister,
                                    uint32_t precision);
tscSTATUS qxSHADER_AddSourceAttribute(qxSHADER *shader, const qxATTRIBUTE *attribute,
                                      uint32_t swizzle, uint32_t offset);
tscSTATUS qxSHADER_AddSourceUniform(qxSHADER *shader, const qxUNIFORM *uniform, uint32_t swizzle,
                                    uint32_t offset);
/* A uniform element chosen at run time: offset plus the component of
 * indexRegister that indexMode selects. */
tscSTATUS qxSHADER_AddSourceUniformIndexed(qxSHADER *shader, const qxUNIFORM *uniform,
                                           uint32_t swizzle, uint32_t offset, uint32_t indexMode,
                                           uint16_t indexRegister);
/* A float constant. */
tscSTATUS qxSHADER_AddSourceConstant(qxSHADER *shader, float value);

#ifdef __cplusplus
}
#endif

#endif
