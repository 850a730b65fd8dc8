/* Test control of the libTSC stand-in: answers of the patch and dump
 * checks, failure scripts, live counters and the text dump of an object.
 * Tests only. */
#ifndef TSC_TESTCTL_H
#define TSC_TESTCTL_H

#include <stdint.h>

#include "tsc_shader.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tsc_service {
    TSC_SVC_CONSTRUCT = 0, /* qxSHADER_Construct */
    TSC_SVC_DESTROY,       /* qxSHADER_Destroy */
    TSC_SVC_LOAD,          /* qxSHADER_Load */
    TSC_SVC_SETTER,        /* every qxSHADER_Set* call */
    TSC_SVC_PACK,          /* qxSHADER_Pack */
    TSC_SVC_EXPAND,        /* qxSHADER_ExpandArraysOfArrays */
    TSC_SVC_ANALYZE,       /* qxSHADER_AnalyzeFunctions */
    TSC_SVC_DI_CONSTRUCT,  /* tscDIConstructContext */
    TSC_SVC_RECOMPILATION, /* qxInitializeRecompilation, qxFinalizeRecompilation */
    TSC_SVC_ADD_SYMBOL,    /* attributes, uniforms, outputs, variables */
    TSC_SVC_ADD_CODE,      /* opcodes and sources */
    TSC_SVC_COUNT
} tsc_service;

/* Back to defaults: no scripted failures, counters zero, patch and dump
 * checks off, options and capability records zeroed, next id 1. Live
 * counters are kept. */
void tsc_testctl_reset(void);

/* The nth call of svc from now (1 = next) fails with status; persistent:
 * every call from the nth. */
void tsc_testctl_fail_call(tsc_service svc, uint64_t nth, int32_t status, int persistent);
uint64_t tsc_testctl_calls(tsc_service svc);

/* Answers of qxSHADER_DoPatch and qxSHADER_DumpSource. */
void tsc_testctl_set_do_patch(int on);
void tsc_testctl_set_dump_source(int on);
/* The last record given to qxSHADER_DoPatch / qxSHADER_DumpSource (a copy
 * of its fixed fields; source pointer as given). */
int tsc_testctl_last_patch_record(qxSHADER *out);

/* Live objects: shader objects and debug contexts not yet destroyed;
 * recompilation initialisations minus finalisations. */
int64_t tsc_testctl_live_shaders(void);
int64_t tsc_testctl_live_debug_contexts(void);
int64_t tsc_testctl_recompilation_depth(void);

/* Text dump of an object: its fields, symbols and instructions, one per
 * line. A heap text to free with free(). */
char *tsc_testctl_dump_shader(const qxSHADER *shader);

#ifdef __cplusplus
}
#endif

#endif
