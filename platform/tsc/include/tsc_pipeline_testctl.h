/* Test control of the pipeline entry points of the libTSC stand-in: deep
 * copies of every record given, call and live counts, scripted failures
 * and the values a link reports. Tests only. */
#ifndef TSC_PIPELINE_TESTCTL_H
#define TSC_PIPELINE_TESTCTL_H

#include "tsc_pipeline.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tsc_pipeline_call {
    TSC_PIPE_DECODE = 0,
    TSC_PIPE_COMPILE,
    TSC_PIPE_LINK,
    TSC_PIPE_CALL_COUNT
} tsc_pipeline_call;

/* Forgets kept records and counts, scripted failures and link values (live
 * counts are kept). From the first reset on, the records are kept until the
 * next one even while no program lives (otherwise the records of a finished
 * generation of programs go with it). */
void tsc_pipe_testctl_reset(void);
/* The nth call of the kind from now (1 = next) fails. */
void tsc_pipe_testctl_fail(tsc_pipeline_call call, uint64_t nth);
uint64_t tsc_pipe_testctl_calls(tsc_pipeline_call call);
/* Every compile takes this long (µs, 0 by default); the option bits it
 * records are those in force at its start or its end. */
void tsc_pipe_testctl_set_compile_time(uint32_t micros);
/* Stage shaders not yet destroyed. */
int64_t tsc_pipe_testctl_live_shaders(void);
/* Modules kept for the stage shaders alive (one per decoded or loaded
 * stage, shared by its copies). */
int64_t tsc_pipe_testctl_live_modules(void);
/* Writes into size bytes of a saved stage (tscSaveStageShader) the check
 * sum that bytes of a saved stage must carry, whatever else they hold, so
 * that a fuzzer reaches the checks behind it: 0, or -1 when the bytes are
 * shorter than the head that holds it. */
int32_t tsc_pipe_testctl_seal_binary(void *bytes, uint32_t size);

/* The link's output register of location l is base + l; descriptor entry
 * count and default uniform size of the next links. */
void tsc_pipe_testctl_set_link_values(uint32_t registerBase, uint32_t descriptorEntries,
                                      uint32_t defaultUniformSize, uint32_t stageWord);

/* Placement of the next links: uniform buffers copied into constant
 * registers, uniformBlockVec4 rows per block (0, the default: read
 * through their address); push-constant ranges read from memory through
 * an address (0, the default: in constant registers). reset restores the
 * defaults. */
void tsc_pipe_testctl_set_placement(uint32_t uniformBlockVec4, uint32_t pushInMemory);

/* Private constants, uniforms and default-block members of the next
 * links (copied; the mapping pointers are re-aimed at the program's own
 * storage in the same positions). NULL: none again. */
void tsc_pipe_testctl_set_link_privates(const tscPROGRAM_PRIVATES *privates);
/* Compute fields of the next links of a compute stage: NULL derives them
 * from the stage (its LocalSize; a kind-0 count constant at the register
 * HW_SH_COUNT_CONSTANTS when gl_NumWorkGroups is read); otherwise the record given, with
 * a zero workgroup size taken from the stage. */
void tsc_pipe_testctl_set_compute(const tscCOMPUTE_PROGRAM *compute);
/* Hardware fields of the next links (copied); NULL: the neutral values
 * again (see tscPROGRAM_FIELDS). */
void tsc_pipe_testctl_set_program_fields(const tscPROGRAM_FIELDS *fields);
/* The neutral values a link reports unless fields were set. */
tscPROGRAM_FIELDS tsc_pipe_testctl_neutral_fields(void);
/* Usage the next links report for a binding of the resource layout (the
 * record's set and binding; its type is taken from the layout). Bindings
 * not named report no usage array. reset forgets them. */
void tsc_pipe_testctl_set_usage(const tscRESOURCE_USAGE *usage);

/* Copies kept of the nth call (0 = first since reset): 0, or -1 when there
 * is none. */
int tsc_pipe_testctl_decode(uint64_t n, tscDECODE_PARAMS *params, tscSPEC_LIST *list,
                            char entry[TSC_STAGE_MAX_NAME], uint32_t *specCount);
/* The stage resource layout the nth decode was given: binding entries and
 * ranges (at most max of each copied); counts in *bindings and *ranges. */
int tsc_pipe_testctl_decode_layout(uint64_t n, tscSTAGE_BINDING *bindingOut, uint32_t maxBindings,
                                   uint32_t *bindings, tscSTAGE_RANGE *rangeOut, uint32_t maxRanges,
                                   uint32_t *ranges);
int tsc_pipe_testctl_compile(uint64_t n, tscCOMPILE_PARAMS *params, uint32_t *stage,
                             uint64_t *optionBitsSeen);
/* The back-end option word the nth compile or link (0 = first since
 * reset) found at byte 336 of its compiler context; -1 when there is no
 * such call. */
int64_t tsc_pipe_testctl_backend_options(tsc_pipeline_call call, uint64_t n);
/* The recompile entries of the nth compile (at most max copied); their
 * count, or -1 when there is no such compile. */
int tsc_pipe_testctl_compile_recompiles(uint64_t n, tscRECOMPILE_ENTRY *entries, uint32_t max);
/* Link: the record, and the link entries (at most max copied, count
 * returned in *count); names of the entries' functions and first two
 * parameter names are kept as text. */
int tsc_pipe_testctl_link(uint64_t n, tscLINK_PARAMS *params, tscLIBRARY_LINK *entries,
                          uint32_t max, uint32_t *count);
/* Parameter p of link entry e of the nth link, its name NULL (see
 * tsc_pipe_testctl_link_name): 0, or -1 when there is none. */
int tsc_pipe_testctl_link_param(uint64_t n, uint32_t e, uint32_t param, tscLINK_PARAM *out);
/* Name of link entry e's function and of parameter p of it ("" none). */
const char *tsc_pipe_testctl_link_name(uint64_t n, uint32_t e, int32_t param);

#ifdef __cplusplus
}
#endif

#endif
