/* Entry points of the other parts of the compiler that the compile driver
 * and the compiler context call. Each part's own header declares them the
 * same way; the signatures here are the contract. */
#ifndef QX_GLSL_SUBSYSTEMS_H
#define QX_GLSL_SUBSYSTEMS_H

#include "qx_glsl_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Name spaces and names. */
qxeSTATUS slsNAME_SPACE_Construct(sloCOMPILER *compiler, const char *spaceName,
                                  slsNAME_SPACE *parent, uint32_t spaceKind, slsNAME_SPACE **out);
qxeSTATUS slsNAME_SPACE_Destory(sloCOMPILER *compiler, slsNAME_SPACE *space);
qxeSTATUS slsNAME_SPACE_Dump(sloCOMPILER *compiler, slsNAME_SPACE *space);
qxeSTATUS slsNAME_Initialize(sloCOMPILER *compiler, slsNAME *name, int32_t clearFunctionData);

/* IR. The root is a declaration set (kind 0); destroying it destroys every
 * member. */
qxeSTATUS sloIR_SET_Construct(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                              uint32_t setKind, sloIR_SET **out);
qxeSTATUS sloIR_SET_Destroy(sloCOMPILER *compiler, sloIR_BASE *node);
qxeSTATUS sloIR_SET_Dump(sloCOMPILER *compiler, sloIR_BASE *node);
qxeSTATUS sloIR_CONSTANT_Destroy(sloCOMPILER *compiler, sloIR_BASE *node);

/* Language and extension state. */
qxeSTATUS sloCOMPILER_EnableDefaultExtensions(sloCOMPILER *compiler);

/* Preprocessor. */
qxeSTATUS sloPREPROCESSOR_Construct(sloCOMPILER *compiler, sloPREPROCESSOR **out);
qxeSTATUS sloPREPROCESSOR_Destroy(sloCOMPILER *compiler, sloPREPROCESSOR *preprocessor);
qxeSTATUS sloPREPROCESSOR_SetSourceStrings(sloPREPROCESSOR *preprocessor, uint32_t stringCount,
                                           char **strings);
qxeSTATUS sloPREPROCESSOR_Parse(sloPREPROCESSOR *preprocessor, int32_t bufferSize, char *buffer,
                                int32_t *length);

/* Scanner and parser. */
qxeSTATUS sloCOMPILER_Parse(sloCOMPILER *compiler, uint32_t stringCount, char **strings);
qxeSTATUS slCleanupKeywords(void);

/* Built-ins. */
qxeSTATUS slLoadGeneralBuiltIns(sloCOMPILER *compiler, uint32_t shaderType);
qxeSTATUS slLoadBuiltIns(sloCOMPILER *compiler, uint32_t shaderType);

/* Code generation. */
qxeSTATUS sloCODE_EMITTER_Construct(sloCOMPILER *compiler, sloCODE_EMITTER **out);
qxeSTATUS sloCODE_EMITTER_Destroy(sloCOMPILER *compiler, sloCODE_EMITTER *emitter);
qxeSTATUS sloCODE_GENERATOR_Construct(sloCOMPILER *compiler, sloCODE_GENERATOR **out);
qxeSTATUS sloCODE_GENERATOR_Destroy(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
qxeSTATUS sloOBJECT_COUNTER_Construct(sloCOMPILER *compiler, sloOBJECT_COUNTER **out);
qxeSTATUS sloOBJECT_COUNTER_Destroy(sloCOMPILER *compiler, sloOBJECT_COUNTER *counter);
/* Grows the shader object's arrays to the generator's counts. */
qxeSTATUS sloIR_AllocObjectPointerArrays(sloCOMPILER *compiler, sloCODE_GENERATOR *generator);
qxeSTATUS slAddUnusedOutputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                 slsNAME_SPACE *space);
qxeSTATUS slAddUnusedInputPatch(sloCOMPILER *compiler, sloCODE_GENERATOR *generator,
                                slsNAME_SPACE *space);

/* Post-generation checks of layouts and locations. */
qxeSTATUS sloCOMPILER_ActiveUniformsWithSharedOrStd140(sloCOMPILER *compiler);
qxeSTATUS sloCOMPILER_ActiveSSBOWithSharedOrStd140OrStd430(sloCOMPILER *compiler);
qxeSTATUS sloCOMPILER_CheckAssignmentForGLFragData(sloCOMPILER *compiler);

/* Known-shader substitution: builds the object of a known source text.
 * *matched is 1 when text is one of the known shaders (then *shader holds
 * the new object), else 0. */
qxeSTATUS slMatchKnownShader(const char *text, uint32_t length, uint32_t kind, qxSHADER **shader,
                             int32_t *matched);

#ifdef __cplusplus
}
#endif

#endif
