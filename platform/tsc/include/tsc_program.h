/* libTSC: the records a linked program leaves with its client, and the calls
 * that release them. A link fills a program entry-point state (PEP) and the
 * hardware pipeline shader states; the client releases both when it drops
 * the program, and destroys the program's shader with tscDestroyShader. */
#ifndef TSC_PROGRAM_H
#define TSC_PROGRAM_H

#include <stdint.h>

#include "tsc_shader.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Program entry-point state: the linked program's entry table, allocated by
 * the back end. Zeroed by tscFinalizePEP. */
typedef struct tscPEP {
    void *entries;       /* back-end allocation, NULL when empty */
    uint32_t entryCount; /* entries in the table */
    uint32_t reserved;
} tscPEP;

/* Hardware pipeline shader states: the state words of every stage and the
 * back end's buffer behind them. Zeroed by tscFinalizeHwPipelineShadersStates. */
#define TSC_HW_PIPELINE_STAGES 7
typedef struct tscHW_PIPELINE_SHADERS_STATES {
    void *stateBuffer;   /* back-end allocation, NULL when empty */
    uint32_t stateBytes; /* bytes of stateBuffer */
    uint32_t stageWords[TSC_HW_PIPELINE_STAGES];
} tscHW_PIPELINE_SHADERS_STATES;

/* Releases what a PEP holds; NULL or an empty record is accepted. 0 or a
 * negative status. */
int32_t tscFinalizePEP(tscPEP *pep);
/* Releases what the hardware states hold; sysContext is the client's system
 * context (its qxHW_CAPS record) and must not be NULL. 0, -1 bad argument. */
int32_t tscFinalizeHwPipelineShadersStates(void *sysContext, tscHW_PIPELINE_SHADERS_STATES *states);
/* Destroys a shader object of the back end (as qxSHADER_Destroy). */
int32_t tscDestroyShader(qxSHADER *shader);

/* Test control: fills the two records as a link would (a table of
 * entryCount entries, a state buffer of stateBytes bytes); live counts of
 * the allocations not yet released; calls of each release function. */
int32_t tsc_testctl_fill_program(tscPEP *pep, uint32_t entryCount,
                                 tscHW_PIPELINE_SHADERS_STATES *states, uint32_t stateBytes);
int64_t tsc_testctl_live_program_allocations(void);
uint64_t tsc_testctl_finalize_pep_calls(void);
uint64_t tsc_testctl_finalize_hw_states_calls(void);
/* The system context given to the last tscFinalizeHwPipelineShadersStates. */
void *tsc_testctl_last_hw_states_context(void);

#ifdef __cplusplus
}
#endif

#endif
