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

#include "qx_glsl_language.h"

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
