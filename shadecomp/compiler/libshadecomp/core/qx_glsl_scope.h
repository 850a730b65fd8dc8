/*
 * The compiler context's scope stack, name creation under the reserved
 * "gl_" rule, lookups, function-call binding and the thin data-type
 * wrappers that the parser's actions, the built-in loaders and code
 * generation use instead of walking name spaces themselves.
 */
#ifndef QX_GLSL_SCOPE_H
#define QX_GLSL_SCOPE_H

#include "qx_glsl_core_base.h"
#include "qx_glsl_data_type.h"
#include "qx_glsl_name.h"
#include "qx_glsl_ir.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scopes. */
int32_t sloCOMPILER_CreateNameSpace(sloCOMPILER *compiler, const char *spaceName, uint32_t kind,
                                    slsNAME_SPACE **out);
int32_t sloCOMPILER_PopCurrentNameSpace(sloCOMPILER *compiler, slsNAME_SPACE **out);
int32_t sloCOMPILER_PushUnnamedSpace(sloCOMPILER *compiler, slsNAME_SPACE **out);
int32_t sloCOMPILER_CreateAuxGlobalNameSpace(sloCOMPILER *compiler, const char *name, uint32_t kind,
                                             slsNAME_SPACE **out);
int32_t sloCOMPILER_AtGlobalNameSpace(sloCOMPILER *compiler, bool *out);
slsNAME_SPACE *sloCOMPILER_GetCurrentSpace(sloCOMPILER *compiler);
slsNAME_SPACE *sloCOMPILER_GetGlobalSpace(sloCOMPILER *compiler);
slsNAME_SPACE *sloCOMPILER_GetBuiltInSpace(sloCOMPILER *compiler);
slsNAME_SPACE *sloCOMPILER_GetUnnamedSpace(sloCOMPILER *compiler);
slsNAME_SPACE *sloCOMPILER_GetCurrentFunctionSpace(sloCOMPILER *compiler);
bool slNameIsLocal(sloCOMPILER *compiler, slsNAME *name);

/* Switch-scope stack: each entry holds one pointer to the caller's record. */
typedef struct slsSWITCH_SCOPE_ENTRY {
    slsLIST_NODE node; /* link in the stack, top first */
    void *scope;
} slsSWITCH_SCOPE_ENTRY;
int32_t sloCOMPILER_PushSwitchScope(sloCOMPILER *compiler, void *scope);
int32_t sloCOMPILER_PopSwitchScope(sloCOMPILER *compiler);
slsSWITCH_SCOPE_ENTRY *sloCOMPILER_GetSwitchScope(sloCOMPILER *compiler);
int32_t sloCOMPILER_SetSwitchScope(sloCOMPILER *compiler, void *scope);

/* Names. `extension` carries the ES-family bits in its low half and the
 * desktop-family bits in its high half. */
int32_t sloCOMPILER_CreateName(sloCOMPILER *compiler, uint32_t lineNo, uint32_t stringNo,
                               uint32_t nameType, slsDATA_TYPE *type, const char *symbol,
                               uint64_t extension, uint32_t flag, slsNAME **out);
int32_t sloCOMPILER_CreateAuxiliaryName(sloCOMPILER *compiler, slsNAME *base, uint32_t lineNo,
                                        uint32_t stringNo, slsDATA_TYPE *type, slsNAME **out);
int32_t sloCOMPILER_SearchName(sloCOMPILER *compiler, const char *symbol, bool searchParents,
                               slsNAME **out);
int32_t sloCOMPILER_SearchBuiltinName(sloCOMPILER *compiler, const char *text, slsNAME **out);
void sloCOMPILER_SearchIntrinsicBuiltinName(sloCOMPILER *compiler, const char *text, slsNAME **out);
int32_t sloCOMPILER_CheckNewFuncName(sloCOMPILER *compiler, slsNAME *function, slsNAME **out);
int32_t slsNAME_SPACE_CheckFuncInGlobalNamespace(sloCOMPILER *compiler, slsNAME *name);
int32_t sloCOMPILER_SetCheckFunctionForBuiltInFunction(sloCOMPILER *compiler,
                                                       sltBUILT_IN_CHECK_FUNC_PTR check,
                                                       slsNAME *function);
int32_t sloCOMPILER_DuplicateFieldSpaceForDataType(sloCOMPILER *compiler, bool input,
                                                   slsDATA_TYPE *type);
int32_t sloCOMPILER_BindFuncCall(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call);
int32_t sloCOMPILER_BindSubroutineFuncCall(sloCOMPILER *compiler, sloIR_POLYNARY_EXPR *call);
int32_t sloCOMPILER_AddExternalDecl(sloCOMPILER *compiler, sloIR_BASE *node);

/* Data types. */
int32_t sloCOMPILER_CreateDataType(sloCOMPILER *compiler, uint32_t typeToken,
                                   slsNAME_SPACE *fieldSpace, slsDATA_TYPE **out);
int32_t sloCOMPILER_CreateArrayDataType(sloCOMPILER *compiler, slsDATA_TYPE *type, int32_t length,
                                        slsDATA_TYPE **out);
int32_t sloCOMPILER_CreateArraysOfArraysDataType(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                                 uint32_t count, const int32_t *lengths,
                                                 uint32_t flag, slsDATA_TYPE **out);
int32_t sloCOMPILER_InsertArrayForDataType(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                           int32_t length, slsDATA_TYPE **out);
int32_t sloCOMPILER_CreateElementDataType(sloCOMPILER *compiler, slsDATA_TYPE *type,
                                          slsDATA_TYPE **out);
int32_t sloCOMPILER_CloneDataType(sloCOMPILER *compiler, uint32_t qualifier, uint32_t precision,
                                  slsDATA_TYPE *type, slsDATA_TYPE **out);

/* Precision, labels and the data-type name stack. */
int32_t sloCOMPILER_GetDefaultPrecision(sloCOMPILER *compiler, uint32_t elementType, uint8_t *out);
int32_t sloCOMPILER_SetDefaultPrecision(sloCOMPILER *compiler, uint32_t elementType,
                                        uint32_t precision);
uint32_t slNewLabel(sloCOMPILER *compiler);
/* Index of the first of `count` new temporary registers of the shader object
 * under construction. */
uint32_t slNewTempRegs(sloCOMPILER *compiler, uint32_t count);
/* The W-clip lists of the shader object under construction: entries of a key
 * and two data words. Find returns 1 and the newest entry's words (each out
 * pointer may be NULL) when the key is on the list, else 0. */
int32_t sloCOMPILER_InsertWClipList(sloCOMPILER *compiler, uint32_t key, uint32_t data0,
                                    uint32_t data1);
int32_t sloCOMPILER_InsertWClipForUniformList(sloCOMPILER *compiler, uint32_t key, uint32_t data0,
                                              uint32_t data1);
int32_t sloCOMPILER_FindWClipForUniformList(sloCOMPILER *compiler, uint32_t key, uint32_t *out1,
                                            uint32_t *out2);
/* Index of a uniform or attribute in the back end's tables. */
int32_t sloCOMPILER_GetUniformIndex(sloCOMPILER *compiler, qxUNIFORM *uniform, uint32_t *out);
int32_t sloCOMPILER_GetAttributeIndex(sloCOMPILER *compiler, qxATTRIBUTE *attribute, uint32_t *out);
int32_t sloCOMPILER_PushDataTypeName(sloCOMPILER *compiler, slsDATA_TYPE_NAME *entry);
int32_t sloCOMPILER_PopDataTypeName(sloCOMPILER *compiler, slsDATA_TYPE_NAME **out);

/* Shader kinds that the name rules distinguish. */
#define slmSHADER_VERTEX 1u
#define slmSHADER_FRAGMENT 2u
#define slmSHADER_COMPUTE 3u
#define slmSHADER_TESS_CONTROL 9u
#define slmSHADER_TESS_EVAL 10u
#define slmSHADER_GEOMETRY 11u

/* Client API number of desktop OpenGL. */
#define slmCLIENT_API_DESKTOP_GL 7u

#ifdef __cplusplus
}
#endif

#endif /* QX_GLSL_SCOPE_H */
