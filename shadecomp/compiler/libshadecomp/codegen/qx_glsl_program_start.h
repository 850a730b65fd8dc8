/* Steps run once at the program root, after the stage layout checks and
 * before any global initialiser or function: compute-shader special
 * variables, the explicit binding checks against the language limits, and
 * the registers that must exist before code refers to them. */
#ifndef QX_GLSL_PROGRAM_START_H
#define QX_GLSL_PROGRAM_START_H

#include "qx_glsl_compiler.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Counts what the steps below create that the counting walk does not
 * meet (uniforms kept without a use, compute special variables, the
 * shared-variable block), so the shader object's tables never move under
 * registers that point into them. */
int32_t slCountProgramStartObjects(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter);

/* Runs the steps below in order; the first failure is returned. */
int32_t slGenProgramStartSteps(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);

/* With compile flag 0x10: every shared vector constant of the element
 * kind's cache (float, or int), 4, 3 then 2 components, is moved into
 * temporaries that become its one logical register. */
int32_t _GenVecConstants(sloCOMPILER *compiler, uint32_t elementKind);
/* Compute shaders of ES 3.1 or later: registers of gl_NumWorkGroups. */
int32_t _GenWorkGroupSize(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
/* Compute shaders: gl_LocalInvocationIndex = z*sx*sy + y*sx + x from
 * gl_LocalInvocationID and the declared local size (an undeclared
 * dimension counts as 1), when the shader reads it; then the block of the
 * shared variables. */
int32_t _GenInitSpecialVariables(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
/* Compute shaders with shared variables: a storage block "#sh_local_address"
 * of them (members in declaration order), linked from each variable, which
 * becomes a member of it; *blockName is NULL when there are none. */
int32_t _CreateSharedVariableStorageBlock(sloCOMPILER *compiler, uint32_t lineNo,
                                          slsNAME **blockName);
/* Bit of a block name's block flags: its base address is read from a
 * temporary register. */
#define slvBLOCK_FLAG_BASE_IN_REGISTER 0x2u

/* ES 3.1 or later: every explicit binding of a sampler, image, atomic
 * counter or block lies in [0, limit - count]; else an error. */
int32_t _CheckBindingForUniformAndBlock(sloCOMPILER *compiler);
/* Registers of the uniforms and uniform-block members the program uses
 * (all of them under patch id 2). */
int32_t _GenUniformAndUBO(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
/* Fragment shaders: registers of every built-in output the program uses. */
int32_t _GenFragmentOutputs(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
/* Atomic-counter uniforms: their declared offsets placed by std430 rules,
 * their strides, and per binding the index of the counter with the
 * smallest offset as every counter's base uniform. */
int32_t _GenAtomicCounterBindingUniform(sloCOMPILER *compiler);

#ifdef __cplusplus
}
#endif

#endif
