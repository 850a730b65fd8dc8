/*
 * Common ground of the compiler core records: the forward declarations of
 * the symbol-table and IR records, the circular list node that every pooled
 * record starts with, the status codes the core returns, and the services of
 * the compiler context (sloCOMPILER) that the core calls.
 */
#ifndef QX_GLSL_CORE_BASE_H
#define QX_GLSL_CORE_BASE_H

#include <stdint.h>
#include <stddef.h>

#include "qx_glsl_context_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of the core (0 success, 5 a lookup found nothing, negative
 * values are failures). Statuses of the pool allocator pass through. */
#define slmSTATUS_OK                0
#define slmSTATUS_NOT_FOUND         5
#define slmSTATUS_INVALID_ARGUMENT  (-1)
#define slmSTATUS_OUT_OF_MEMORY     (-3)
#define slmSTATUS_NO_NAME_SPACE     (-12)
#define slmSTATUS_COMPILE_ERROR     (-2001)

/* Report types of sloCOMPILER_Report. */
#define slmREPORT_FATAL_ERROR    0u
#define slmREPORT_INTERNAL_ERROR 1u
#define slmREPORT_ERROR          2u
#define slmREPORT_WARNING        3u

/* Dump flag of IR and symbol-table dumps. */
#define slmDUMP_IR 0x400u

typedef struct slsDATA_TYPE slsDATA_TYPE;
typedef struct slsDATA_TYPE_NAME slsDATA_TYPE_NAME;
typedef struct slsNAME slsNAME;
typedef struct slsNAME_SPACE slsNAME_SPACE;
typedef struct sloIR_BASE sloIR_BASE;
typedef struct sloIR_SET sloIR_SET;
typedef struct sloIR_ITERATION sloIR_ITERATION;
typedef struct sloIR_JUMP sloIR_JUMP;
typedef struct sloIR_LABEL sloIR_LABEL;
typedef struct sloIR_VARIABLE sloIR_VARIABLE;
typedef struct sloIR_CONSTANT sloIR_CONSTANT;
typedef struct sloIR_UNARY_EXPR sloIR_UNARY_EXPR;
typedef struct sloIR_BINARY_EXPR sloIR_BINARY_EXPR;
typedef struct sloIR_SELECTION sloIR_SELECTION;
typedef struct sloIR_SWITCH sloIR_SWITCH;
typedef struct sloIR_POLYNARY_EXPR sloIR_POLYNARY_EXPR;
typedef struct sloIR_TLM_ASM sloIR_TLM_ASM;
typedef struct slsIR_VISITOR slsIR_VISITOR;

#ifdef __cplusplus
}
#endif

#endif /* QX_GLSL_CORE_BASE_H */
