/*
 * Common ground of the compiler core records: the compiler context and its
 * services, the language and extension queries the core asks, and the
 * forward declarations of the symbol-table and IR records.
 */
#ifndef QX_GLSL_CORE_BASE_H
#define QX_GLSL_CORE_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "qx_glsl_common.h"
#include "qx_glsl_compiler.h"
#include "qx_glsl_layout.h"

#if __has_include("qx_glsl_language.h")
#include "qx_glsl_language.h"
#define QX_GLSL_HAVE_LANGUAGE 1
#else
#ifdef __cplusplus
extern "C" {
#endif
/* Language version and extension queries of the compiler context. */
uint32_t sloCOMPILER_GetClientApiVersion(sloCOMPILER* compiler);
bool sloCOMPILER_IsVarnoVersion(sloCOMPILER* compiler);
bool sloCOMPILER_IsOGLVersion(sloCOMPILER* compiler);
bool sloCOMPILER_IsOGL11Version(sloCOMPILER* compiler);
bool sloCOMPILER_IsOGL40VersionOrAbove(sloCOMPILER* compiler, bool orAbove);
bool sloCOMPILER_Extension2Enabled(sloCOMPILER* compiler, uint32_t bits);
bool sloCOMPILER_ExtensionEnabled(sloCOMPILER* compiler, const uint32_t pair[2]);
bool sloCOMPILER_ExtensionEnabledCheck(sloCOMPILER* compiler, const uint32_t pair[2], bool all);
#ifdef __cplusplus
}
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct slsDATA_TYPE_NAME slsDATA_TYPE_NAME;
typedef struct sloIR_ITERATION sloIR_ITERATION;
typedef struct sloIR_JUMP sloIR_JUMP;
typedef struct sloIR_LABEL sloIR_LABEL;
typedef struct sloIR_VARIABLE sloIR_VARIABLE;
typedef struct sloIR_UNARY_EXPR sloIR_UNARY_EXPR;
typedef struct sloIR_BINARY_EXPR sloIR_BINARY_EXPR;
typedef struct sloIR_SELECTION sloIR_SELECTION;
typedef struct sloIR_SWITCH sloIR_SWITCH;
typedef struct sloIR_POLYNARY_EXPR sloIR_POLYNARY_EXPR;
typedef struct sloIR_TLM_ASM sloIR_TLM_ASM;

#ifdef __cplusplus
}
#endif

#endif /* QX_GLSL_CORE_BASE_H */
