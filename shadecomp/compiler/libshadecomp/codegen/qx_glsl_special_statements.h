/* A peephole on statement lists (compile flag 0x8): a statement that
 * repeats the previous one on another constant vector component, holds a
 * selection, and whose inputs are provably equal at both components, is
 * not generated; the components the earlier statement wrote are copied
 * into the new component instead. */
#ifndef QX_GLSL_SPECIAL_STATEMENTS_H
#define QX_GLSL_SPECIAL_STATEMENTS_H

#include "qx_glsl_ir.h"
#include "qx_glsl_name.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Compile flag of the peephole. */
#define slvOPTIMIZATION_SPECIAL_STATEMENTS 0x8u

/* Distinct names one statement may read or write and still qualify. */
#define slvVECTOR_INDEX_MAX_NAMES 10u
/* Members before the remembered statement that the proof of equal inputs
 * follows; beyond them the inputs count as unproven, so that a long
 * statement list is not walked again for every statement. */
#define slvSPECIAL_STATEMENT_MAX_WALK 1024u
/* A written-level entry of a name not definitely written. */
#define slvVECTOR_INDEX_NOT_WRITTEN 0xFFFFFFFFu

/* Analysis of one statement. */
typedef struct slsVECTOR_INDEX_USAGE {
    uint32_t valid;          /* 1 while the statement still qualifies */
    int32_t vectorIndex;     /* the one constant component used; -1 before the first */
    uint32_t depth;          /* selection nesting during the walk */
    uint32_t selectionCount; /* selections met */
    uint32_t readCount;
    slsNAME *readNames[slvVECTOR_INDEX_MAX_NAMES]; /* read before written, in order */
    uint32_t writtenCount;
    slsNAME *writtenNames[slvVECTOR_INDEX_MAX_NAMES];
    /* The smallest depth at which each name is written on every path, or
     * slvVECTOR_INDEX_NOT_WRITTEN. */
    uint32_t writtenLevels[slvVECTOR_INDEX_MAX_NAMES];
} slsVECTOR_INDEX_USAGE;

/* One walk of a statement set; zeroed at the start of the walk. */
typedef struct slsSPECIAL_STATEMENT_STATE {
    uint32_t skip;               /* the statement just offered was replaced */
    sloIR_BASE *remembered;      /* the statement later ones may copy from, or NULL */
    slsVECTOR_INDEX_USAGE usage; /* the remembered statement's analysis */
} slsSPECIAL_STATEMENT_STATE;

/* Analyses node into usage (valid cleared when it does not qualify). */
void sloIR_BASE_UsingSingleVectorIndex(sloCOMPILER *compiler, sloIR_BASE *node, uint32_t isWritten,
                                       uint32_t isRead, slsVECTOR_INDEX_USAGE *usage);
/* 1 when a and b are the same statement except for constant subscripts. */
int32_t sloIR_BASE_IsEqualExceptVectorIndex(sloCOMPILER *compiler, sloIR_BASE *a, sloIR_BASE *b);
/* 1 when each of the count names holds values equal at components indexA
 * and indexB after the set's members before stopAt (0 when more than
 * slvSPECIAL_STATEMENT_MAX_WALK members come before it). */
int32_t sloIR_SET_CompareAllNamesComponent(sloCOMPILER *compiler, sloIR_SET *set,
                                           sloIR_BASE *stopAt, uint32_t count,
                                           slsNAME *const *names, uint32_t indexA, uint32_t indexB);
/* The decision for statement, the next member of set: 1 when it can be
 * replaced by copies from state->remembered (which stays); 0 otherwise,
 * remembering or forgetting the statement. Emits nothing. */
int32_t sloIR_SET_CheckSpecialStatement(sloCOMPILER *compiler, sloIR_SET *set,
                                        sloIR_BASE *statement, slsSPECIAL_STATEMENT_STATE *state,
                                        slsVECTOR_INDEX_USAGE *usage);
/* The decision and, for a replaced statement, the copies; sets or clears
 * state->skip. 0 or a negative status. */
int32_t sloIR_SET_TryToGenSpecialStatementCode(sloCOMPILER *compiler, sloIR_SET *set,
                                               sloIR_BASE *statement,
                                               slsSPECIAL_STATEMENT_STATE *state);

#ifdef __cplusplus
}
#endif

#endif
